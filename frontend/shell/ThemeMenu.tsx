import { Laptop, Moon, Sun } from "lucide-react";
import { MenubarContent, MenubarMenu, MenubarRadioGroup, MenubarRadioItem, MenubarTrigger } from "./ui/menubar";
import { isThemeChoice, useTheme } from "./theme/ThemeProvider";

const choices = [
  { value: "light", label: "Light", Icon: Sun },
  { value: "dark", label: "Dark", Icon: Moon },
  { value: "system", label: "System", Icon: Laptop },
] as const;

export function ThemeMenu() {
  const { theme, setTheme } = useTheme();
  return (
    <MenubarMenu>
      <MenubarTrigger>Theme</MenubarTrigger>
      <MenubarContent>
        <MenubarRadioGroup value={theme} onValueChange={(value) => isThemeChoice(value) && setTheme(value)}>
          {choices.map(({ value, label, Icon }) => (
            <MenubarRadioItem key={value} value={value} className="gap-2">
              <Icon className="h-4 w-4" aria-hidden />
              {label}
            </MenubarRadioItem>
          ))}
        </MenubarRadioGroup>
      </MenubarContent>
    </MenubarMenu>
  );
}
