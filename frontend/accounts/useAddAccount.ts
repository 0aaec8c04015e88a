import { useCallback } from "react";
import { toast } from "sonner";
import { signInAndStore } from "./signInAndStore";
import type { SignInRequest } from "./signInRequest";

const WRONG_CREDENTIALS = "These credentials do not match records. Please make sure that Login and Password are correnct";

// Stores one more account without making it current. Answers true on success, nothing when
// the service refuses the credentials, false when the request or storing fails. "accounts"
// is not revalidated here: the switcher shows the new name at that key's next refresh.
export function useAddAccount() {
  const addAccount = useCallback(async (request: SignInRequest): Promise<boolean | undefined> => {
    try {
      if ((await signInAndStore(request)) === null) {
        toast.error(WRONG_CREDENTIALS);
        return undefined;
      }
      return true;
    } catch (error) {
      console.error("An error occurs on login", error);
      toast.error(WRONG_CREDENTIALS);
      return false;
    }
  }, []);
  return { addAccount };
}
