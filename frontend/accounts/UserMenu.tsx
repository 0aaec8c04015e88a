import { Avatar, AvatarFallback, AvatarImage } from "../shell/ui/avatar";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../shell/ui/dropdown-menu";
import { openSignInPage } from "./openSignInPage";
import { useAccounts } from "./useAccounts";
import { useCurrentUser } from "./useCurrentUser";

// The header's avatar menu: who is signed in, and the way to the service's web page.
export function UserMenu() {
  const { currentUser } = useCurrentUser();
  const { currentUserAcc } = useAccounts(currentUser.data);
  const account = currentUserAcc.data;
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <button
          type="button"
          className="relative h-8 w-8 rounded-full focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
        >
          <Avatar className="h-8 w-8">
            <AvatarImage src={account?.avatar} alt="@quillsafe" />
            <AvatarFallback>QS</AvatarFallback>
          </Avatar>
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent className="w-56" align="end">
        <DropdownMenuLabel>{account?.display_name}</DropdownMenuLabel>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => void openSignInPage()}>Quillsafe Cloud</DropdownMenuItem>
        <DropdownMenuSeparator />
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
