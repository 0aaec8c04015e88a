import useSWR from "swr";
import { getAccount, getAccounts, type AccountRecord } from "./accountStore";

// The stored login names, and the record of `user` (no key, so no read, without one).
export function useAccounts(user?: string | null) {
  const storeAccounts = useSWR<string[]>("accounts", () => getAccounts());
  const currentUserAcc = useSWR<AccountRecord | null, unknown, readonly ["account", string] | null>(
    user ? (["account", user] as const) : null,
    ([, name]: readonly ["account", string]) => getAccount(name),
  );
  return { storeAccounts, currentUserAcc };
}
