import useSWR, { type SWRResponse } from "swr";
import type { AccountRecord } from "../accounts/accountStore";

// The current account's cache entry as "user_info" last saw it.
export interface UserInfo {
  data: AccountRecord | null | undefined;
  error: unknown;
}

type AccountEntry = Pick<SWRResponse<AccountRecord | null>, "data" | "error">;

// Makes no request: it hands back the account entry it is given, so "user_info" holds a value as soon
// as its first fetch has run.
async function getUserInfo(entry: AccountEntry): Promise<UserInfo> {
  return { data: entry.data, error: entry.error };
}

export function useUserInfo(currentUserAcc: AccountEntry) {
  const userInfo = useSWR<UserInfo>("user_info", () => getUserInfo(currentUserAcc), {
    refreshInterval: 10_000,
    revalidateIfStale: true,
    revalidateOnReconnect: true,
    revalidateOnFocus: false,
    shouldRetryOnError: true,
  });
  return { userInfo };
}
