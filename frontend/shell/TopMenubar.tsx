import * as Dialog from "@radix-ui/react-dialog";
import { useSetAtom } from "jotai";
import { startTransition } from "react";
import logo from "../assets/menubar-logo.png?inline";
import { AboutDialog } from "./AboutDialog";
import { openSettings, showScreen } from "./atoms";
import { ThemeMenu } from "./ThemeMenu";
import { Menubar, MenubarContent, MenubarItem, MenubarMenu, MenubarSeparator, MenubarTrigger } from "./ui/menubar";

export function TopMenubar() {
  const setSettingsOpen = useSetAtom(openSettings);
  const showTab = useSetAtom(showScreen);

  const showLogs = () => startTransition(() => showTab("logs"));

  // The About dialog is non-modal and its open state lives in this root, outside the menu, so it stays
  // open when the menu closes.
  return (
    <Dialog.Root modal={false}>
      {/* Keeps its 40 px beside the window-high scroll area below it in the column. */}
      <Menubar className="h-10 shrink-0 rounded-none border-none pl-2 lg:pl-3">
        <img src={logo} alt="logo" className="h-7 w-7" />
        <MenubarMenu>
          <MenubarTrigger>Main</MenubarTrigger>
          <MenubarContent>
            <Dialog.Trigger asChild>
              <MenubarItem>About App</MenubarItem>
            </Dialog.Trigger>
            <MenubarSeparator />
            <MenubarItem onSelect={() => setSettingsOpen(true)}>Preferences</MenubarItem>
            <MenubarItem onSelect={showLogs}>Logs</MenubarItem>
          </MenubarContent>
        </MenubarMenu>
        <ThemeMenu />
      </Menubar>
      <AboutDialog />
    </Dialog.Root>
  );
}
