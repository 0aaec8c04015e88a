import * as Dialog from "@radix-ui/react-dialog";
import { useAtomValue, useSetAtom } from "jotai";
import { isSettingsOpen, openSettings } from "./atoms";
import { DialogBox } from "./DialogBox";
import { useTheme } from "./theme/ThemeProvider";
import { ThemePreview } from "./ThemePreview";
import { DialogDescription, DialogHeader, DialogTitle } from "./ui/dialog";
import { Switch } from "./ui/switch";
import { useLaunchAtLogin } from "./useLaunchAtLogin";

const cardClasses = "rounded-lg border p-4";

// The main window's one Settings dialog: launch at login and the light or dark theme. It stays mounted
// while closed, so the switch keeps its position between openings.
export function SettingsDialog() {
  const open = useAtomValue(isSettingsOpen);
  const setOpen = useSetAtom(openSettings);
  const launchAtLogin = useLaunchAtLogin();
  const { theme, setTheme } = useTheme();

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <DialogBox>
        <DialogHeader>
          <DialogTitle>App Settings</DialogTitle>
          <DialogDescription>Quillsafe application settings.</DialogDescription>
        </DialogHeader>

        <div className={`${cardClasses} flex items-center justify-between gap-4`}>
          <div className="space-y-0.5">
            <div id="launch-at-login-label" className="text-sm font-medium">
              Startup Setting
            </div>
            <p id="launch-at-login-text" className="text-sm text-muted-foreground">
              Launch on system startup
            </p>
          </div>
          <Switch
            aria-labelledby="launch-at-login-label"
            aria-describedby="launch-at-login-text"
            checked={launchAtLogin.enabled}
            onCheckedChange={launchAtLogin.change}
          />
        </div>

        <div className={`${cardClasses} space-y-1`}>
          <div className="text-sm font-medium">Theme</div>
          <p className="text-sm text-muted-foreground">Pick the app theme</p>
          {/* With "system" chosen neither preview is marked. */}
          <div className="grid max-w-md grid-cols-2 gap-8 pt-2">
            <ThemePreview theme="light" label="Light" marked={theme === "light"} onChoose={() => setTheme("light")} />
            <ThemePreview theme="dark" label="Dark" marked={theme === "dark"} onChoose={() => setTheme("dark")} />
          </div>
        </div>
      </DialogBox>
    </Dialog.Root>
  );
}
