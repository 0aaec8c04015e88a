import useSWR, { type SWRConfiguration } from "swr";
import { getCurrentUser } from "./accountStore";

// The current login name changes only through sign-in, sign-out and account
// switches, which revalidate the key themselves: read it once per page life.
const currentUserOptions: SWRConfiguration = {
  revalidateIfStale: false,
  revalidateOnFocus: false,
  revalidateOnReconnect: false,
};

export function useCurrentUser() {
  const currentUser = useSWR<string | null>("currentUser", () => getCurrentUser(), currentUserOptions);
  return { currentUser };
}
