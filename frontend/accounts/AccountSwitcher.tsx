import { useSetAtom } from "jotai";
import { Check, ChevronsUpDown, PlusCircle, SlidersHorizontal } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useSWRConfig } from "swr";
import { isManageAccountsOpen, newBackupLocalPaths, showScreen } from "../shell/atoms";
import { Avatar, AvatarFallback, AvatarImage } from "../shell/ui/avatar";
import { Button } from "../shell/ui/button";
import { cn } from "../shell/ui/cn";
import { Command, CommandGroup, CommandItem, CommandList, CommandSeparator } from "../shell/ui/command";
import { Popover, PopoverContent, PopoverTrigger } from "../shell/ui/popover";
import { setCurrentUser } from "./accountStore";
import { addAccountCredentials } from "./addAccountCredentials";
import { avatarUrl } from "./avatarUrl";
import { emptyCredentials } from "./CredentialsForm";
import { ManageAccountsDialog } from "./ManageAccountsDialog";
import { useAccounts } from "./useAccounts";
import { useCurrentUser } from "./useCurrentUser";
import { useLogAccountsError } from "./useLogAccountsError";

// The header's account picker: the current account, the stored ones to switch to, and the
// ways to add and manage accounts.
export function AccountSwitcher() {
  const [open, setOpen] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const { currentUser } = useCurrentUser();
  const user = currentUser.data ?? "";
  const { storeAccounts, currentUserAcc } = useAccounts(user);
  const { mutate } = useSWRConfig();
  const showTab = useSetAtom(showScreen);
  const setBackupPaths = useSetAtom(newBackupLocalPaths);
  const setManageOpen = useSetAtom(isManageAccountsOpen);
  const setAddAccountValues = useSetAtom(addAccountCredentials);
  useLogAccountsError(storeAccounts.error);

  // The add-account form's values live as long as the main screen, and so as long as this.
  useEffect(() => () => setAddAccountValues(emptyCredentials), [setAddAccountValues]);

  const account = currentUserAcc.data;

  const selectAccount = async (name: string) => {
    try {
      await setCurrentUser(name);
      await mutate("currentUser");
    } catch (error) {
      console.error("Cannot switch to the account", error);
    }
    setOpen(false);
    showTab("dash");
    setBackupPaths([]);
  };
  const addAccount = () => {
    showTab("account");
    setOpen(false);
  };
  const manageAccounts = () => {
    setOpen(false);
    setManageOpen(true);
  };

  return (
    <>
      <Popover open={open} onOpenChange={setOpen}>
        <PopoverTrigger asChild>
          <Button variant="outline" role="combobox" aria-expanded={open} aria-label="Select a team" className="w-[200px]">
            <Avatar className="mr-2 h-5 w-5">
              <AvatarImage src={account?.avatar} alt={account?.display_name} />
              <AvatarFallback>SC</AvatarFallback>
            </Avatar>
            <span className="truncate">{account?.display_name}</span>
            <ChevronsUpDown className="ml-auto h-4 w-4 shrink-0 opacity-50" aria-hidden />
          </Button>
        </PopoverTrigger>
        <PopoverContent
          className="w-[200px] p-0"
          align="start"
          onOpenAutoFocus={(event) => {
            // The list takes the keys (arrows, Enter) only while it has the focus itself.
            event.preventDefault();
            listRef.current?.focus();
          }}
        >
          <Command ref={listRef}>
            <CommandList>
              <CommandGroup heading="Accounts">
                {(storeAccounts.data ?? []).map((name) => (
                  <CommandItem key={name} value={`account:${name}`} onSelect={() => void selectAccount(name)} className="text-sm">
                    <Avatar className="mr-2 h-5 w-5">
                      <AvatarImage src={avatarUrl(name)} alt={name} className="grayscale" />
                      <AvatarFallback>SC</AvatarFallback>
                    </Avatar>
                    <span className="truncate">{name}</span>
                    <Check
                      aria-hidden
                      data-current={name === user}
                      className={cn("ml-auto h-4 w-4 shrink-0", name === user ? "opacity-100" : "opacity-0")}
                    />
                  </CommandItem>
                ))}
              </CommandGroup>
              <CommandSeparator />
              <CommandGroup>
                <CommandItem value="add-account" onSelect={addAccount}>
                  <PlusCircle className="mr-2 h-5 w-5" aria-hidden />
                  Add Account
                </CommandItem>
              </CommandGroup>
              <CommandSeparator />
              <CommandGroup>
                <CommandItem value="manage-accounts" onSelect={manageAccounts}>
                  <SlidersHorizontal className="mr-2 h-5 w-5" aria-hidden />
                  Manage Accounts
                </CommandItem>
              </CommandGroup>
            </CommandList>
          </Command>
        </PopoverContent>
      </Popover>
      <ManageAccountsDialog />
    </>
  );
}
