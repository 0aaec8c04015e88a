import { useCallback } from "react";
import { toast } from "sonner";
import { useSWRConfig } from "swr";
import { addToAccounts, setAccount, setCurrentUser } from "./accountStore";
import { accountRecord, loggableBody, postSignIn, signedInUser, type SignInRequest } from "./signInRequest";

const WRONG_CREDENTIALS = "These credentials do not match records. Please make sure that Login and Password are correct";

// The sign-in page's submission: on success the account is stored and made current, and
// the shell, which follows "currentUser", swaps the page for the main screen.
export function useSignIn() {
  const { mutate } = useSWRConfig();
  const signIn = useCallback(
    async (request: SignInRequest): Promise<void> => {
      try {
        const answer = await postSignIn(request);
        if (answer.status !== 200) {
          console.error("Error: login does not return 200", loggableBody(answer.data));
          toast.error(WRONG_CREDENTIALS);
          return;
        }
        const user = signedInUser(answer.data);
        // The account is stored before it becomes current: should storing it fail (no
        // credential storage, say), the next start must not open an account without a record.
        await setAccount({ username: user.username, account: accountRecord(user, request.password) });
        await addToAccounts({ username: user.username });
        await setCurrentUser(user.username);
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
