import useSWR, { type SWRConfiguration } from "swr";
import { useKeyedMutation } from "../../shell/useKeyedMutation";
import { getActiveUserSyncs, getSyncInfo, getUserSyncs, getUserSyncsByInfoId } from "./backupSetQueries";

// The backup lists change only when a screen changes backups and asks for a refresh:
// fetched once when there is no data, never on focus, reconnect, a later read or a timer.
const onDemandOnly: SWRConfiguration = {
  revalidateIfStale: false,
  revalidateOnFocus: false,
  revalidateOnReconnect: false,
  refreshInterval: 0,
};

export function useBackupSets(user: string) {
  const syncInfo = useSWR(user ? ["syncs", user] : null, ([, u]: [string, string]) => getSyncInfo(u), onDemandOnly);
  const activeUserSyncs = useSWR(
    user ? ["active_syncs", user] : null,
    ([, u]: [string, string]) => getActiveUserSyncs(u),
    onDemandOnly,
  );
  const userSyncs = useSWR(user ? ["user_syncs", user] : null, ([, u]: [string, string]) => getUserSyncs(u), onDemandOnly);
  const getUsersSyncsByInfoId = useKeyedMutation("users_syncs_by_info_id", (arg: { id: number }) =>
    getUserSyncsByInfoId(arg.id),
  );
  return { syncInfo, activeUserSyncs, userSyncs, getUsersSyncsByInfoId };
}
