import { useCallback } from "react";
import { toast } from "sonner";
import { addToAccounts, setAccount } from "./accountStore";
import { accountRecord, loggableBody, postSignIn, signedInUser, type SignInRequest } from "./signInRequest";

const WRONG_CREDENTIALS = "These credentials do not match records. Please make sure that Login and Password are correnct";

// Stores one more account without making it current. Answers true on success, nothing when
// the service refuses the credentials, false when the request or storing fails. "accounts"
// is not revalidated here: the switcher shows the new name at that key's next refresh.
export function useAddAccount() {
  const addAccount = useCallback(async (request: SignInRequest): Promise<boolean | undefined> => {
    try {
      const answer = await postSignIn(request);
      if (answer.status !== 200) {
        console.error("Error: login does not return 200", loggableBody(answer.data));
        toast.error(WRONG_CREDENTIALS);
        return undefined;
      }
      const user = signedInUser(answer.data);
      await setAccount({ username: user.username, account: accountRecord(user, request.password) });
      await addToAccounts({ username: user.username });
      return true;
    } catch (error) {
      console.error("An error occurs on login", error);
      toast.error(WRONG_CREDENTIALS);
      return false;
    }
  }, []);
  return { addAccount };
}
