import { useSetAtom } from "jotai";
import { useSWRConfig } from "swr";
import { refreshAccessToken } from "../../accounts/refreshAccessToken";
import { useAccounts } from "../../accounts/useAccounts";
import { useCloudApi } from "../../accounts/useCloudApi";
import { useCurrentUser } from "../../accounts/useCurrentUser";
import { homeDir } from "../../framework/path";
import { busyMessage, newBackupLocalPaths, screenTitle, setActiveTab } from "../../shell/atoms";
import { useBackupSets } from "../db";
import { hostPlatform } from "../paths/hostPlatform";
import { useFolderScan } from "../scan/useFolderScan";
import { setUpBackup } from "./setUpBackup";

// The add-backup sequence bound to the current account, its token of the last render and
// the page's cache and atoms. It runs on after the screen that started it has closed.
export function useSetUpBackup(chosenFolders: readonly string[]) {
  const { currentUser } = useCurrentUser();
  const user = currentUser.data ?? "";
  const { currentUserAcc } = useAccounts(user);
  const account = currentUserAcc.data;
  const { createDirectory, folderInfoFetcher } = useCloudApi({ username: user, access_token: account?.access_token ?? "" });
  const { getUsersSyncsByInfoId } = useBackupSets(user);
  const { scanPath } = useFolderScan({ user });
  const { mutate } = useSWRConfig();
  const setBusyMessage = useSetAtom(busyMessage);
  const setChosen = useSetAtom(newBackupLocalPaths);
  const setTab = useSetAtom(setActiveTab);
  const setTitle = useSetAtom(screenTitle);

  return () =>
    setUpBackup({
      chosenFolders,
      user,
      loginName: account?.loginName ?? "",
      platform: hostPlatform,
      homeDir,
      folderInfoFetcher,
      createDirectory,
      refreshAccessToken,
      refresh: (key) => mutate(key),
      getUsersSyncsByInfoId: getUsersSyncsByInfoId.trigger,
      scanPath: scanPath.trigger,
      setBusyMessage,
      finish() {
        setChosen([]);
        setTab("dash");
        setTitle("Dashboard");
      },
    });
}
