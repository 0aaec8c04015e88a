import { useAtom } from "jotai";
import { Trash2 } from "lucide-react";
import { toast } from "sonner";
import { useSWRConfig } from "swr";
import { isManageAccountsOpen } from "../shell/atoms";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../shell/ui/dialog";
import { removeAccount, removeCurrentUser, removeFromAccounts } from "./accountStore";
import { useAccounts } from "./useAccounts";
import { useCurrentUser } from "./useCurrentUser";
import { useLogAccountsError } from "./useLogAccountsError";

// Deletes accounts from this computer: their settings entries and re-login credentials.
// Their backups and upload rows stay in the database.
export function ManageAccountsDialog() {
  const [open, setOpen] = useAtom(isManageAccountsOpen);
  const { currentUser } = useCurrentUser();
  const { storeAccounts } = useAccounts(currentUser.data);
  const { mutate } = useSWRConfig();
  useLogAccountsError(storeAccounts.error);
  const names = storeAccounts.data ?? [];

  const deleteAccount = async (name: string) => {
    if (!name) return;
    try {
      if (name === currentUser.data) {
        if (names.length > 1) {
          toast.error("Cannot delete current user");
          return;
        }
        // The last account: sign out. The shell shows the sign-in page once "currentUser" is
        // read again; the account's entries are removed all the same.
        await removeCurrentUser();
        void mutate("currentUser");
        setOpen(false);
      }
      await removeAccount(name);
      await removeFromAccounts({ username: name });
      await mutate("accounts");
      toast.success("Account deleted successfully");
    } catch (error) {
      console.error("An error occurs on account deletion", error);
    }
  };

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent className="sm:max-w-[425px]">
        <DialogHeader>
          <DialogTitle>Manage Accounts</DialogTitle>
          <DialogDescription>
            Make changes to your accounts here. Click trash icon to delete the account from this system.
          </DialogDescription>
        </DialogHeader>
        <ul className="grid gap-2">
          {names.map((name) => (
            <li key={name} className="flex items-center justify-between rounded-md border px-3 py-2 text-sm">
              <span className="truncate">{name}</span>
              <button
                type="button"
                className="text-red-600 hover:text-red-400"
                aria-label={`Delete ${name}`}
                onClick={() => void deleteAccount(name)}
              >
                <Trash2 className="h-5 w-5" aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      </DialogContent>
    </Dialog>
  );
}
