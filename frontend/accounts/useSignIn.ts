import { useCallback } from "react";
import { toast } from "sonner";
import { useSWRConfig } from "swr";
import { setCurrentUser } from "./accountStore";
import { signInAndStore } from "./signInAndStore";
import type { SignInRequest } from "./signInRequest";

const WRONG_CREDENTIALS = "These credentials do not match records. Please make sure that Login and Password are correct";

// The sign-in page's submission: on success the account is stored and made current, and
// the shell, which follows "currentUser", swaps the page for the main screen.
export function useSignIn() {
  const { mutate } = useSWRConfig();
  const signIn = useCallback(
    async (request: SignInRequest): Promise<void> => {
      try {
        // The account is stored before it becomes current: should storing it fail (no
        // credential storage, say), the next start must not open an account without a record.
        const username = await signInAndStore(request);
        if (username === null) {
          toast.error(WRONG_CREDENTIALS);
          return;
        }
        await setCurrentUser(username);
        await mutate("currentUser");
      } catch (error) {
        console.error("An error occurs on login", error);
        toast.error(WRONG_CREDENTIALS);
      }
    },
    [mutate],
  );
  return { signIn };
}
