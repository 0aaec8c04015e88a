import { useEffect } from "react";

// A failed read of "accounts" goes to the console once per new error; the screens keep
// showing the names of the last good read.
export function useLogAccountsError(error: unknown) {
  useEffect(() => {
    if (error !== undefined) console.error("error", error);
  }, [error]);
}
