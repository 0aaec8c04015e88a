import { useAtomValue, useSetAtom } from "jotai";
import { useEffect, useTransition, type ReactNode } from "react";
import { AccountSwitcher } from "../accounts/AccountSwitcher";
import { AddAccountForm } from "../accounts/AddAccountForm";
import { useAccounts } from "../accounts/useAccounts";
import { useCurrentUser } from "../accounts/useCurrentUser";
import { UserMenu } from "../accounts/UserMenu";
import { AddBackupFlow } from "../backups/add/AddBackupFlow";
import { UploadQueueRunner } from "../backups/queue/UploadQueueRunner";
import { BackupsCard } from "../backups/list/BackupsCard";
import { useStartupScan } from "../backups/scan/useStartupScan";
import { LogsView } from "../backups/uploads/LogsView";
import { UploadsView } from "../backups/uploads/UploadsView";
import { ActiveSetWatchers } from "../backups/watch";
import {
  activeTab,
  busyMessage,
  isScanning,
  isServiceOnline,
  screenTitle,
  showScreen,
  type TabName,
} from "./atoms";
import { NavLinks } from "./NavLinks";
import { OnlineIndicator } from "./OnlineIndicator";
import { PlatformNameProvider } from "./platformName";
import { SettingsDialog } from "./SettingsDialog";
import { Spinner } from "./Spinner";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "./ui/tabs";
import { useBrowserOnline } from "./useBrowserOnline";
import { useMinimiseOnClose } from "./useMinimiseOnClose";
import { useUserInfo } from "./useUserInfo";

// The two tabs the tab bar offers; the other screens are reached from the menu, the header and the cards.
const barTabs = ["dash", "uploads"] as const;
type BarTab = (typeof barTabs)[number];
const isBarTab = (value: string): value is BarTab => (barTabs as readonly string[]).includes(value);

export function MainScreen() {
  const { currentUser } = useCurrentUser();
  const user = currentUser.data ?? "";
  const { currentUserAcc } = useAccounts(user);
  const { userInfo } = useUserInfo(currentUserAcc);
  const tab = useAtomValue(activeTab);
  const title = useAtomValue(screenTitle);
  const scanning = useAtomValue(isScanning);
  const busy = useAtomValue(busyMessage);
  const showTab = useSetAtom(showScreen);
  const setServiceOnline = useSetAtom(isServiceOnline);
  const browserOnline = useBrowserOnline(user);
  const [tabChangePending, startTabChange] = useTransition();

  useMinimiseOnClose();
  useStartupScan(user);

  useEffect(() => {
    setServiceOnline(userInfo.data !== undefined && browserOnline);
  }, [userInfo.data, browserOnline, setServiceOnline]);

  // While a scan runs online the queue is left alone; the runner starts afresh when either ends.
  const queueRunnerMounted = !(scanning && browserOnline);

  const chooseTab = (value: string) => {
    if (!isBarTab(value)) return;
    startTabChange(() => showTab(value));
  };

  // Only the active tab's screen is mounted. Each screen plugs in at its line.
  const tabScreens: Record<TabName, ReactNode> = {
    dash: <BackupsCard />,
    uploads: <UploadsView user={user} isOnline={browserOnline} />,
    sync: <AddBackupFlow />,
    account: <AddAccountForm />,
    logs: <LogsView user={user} />,
  };

  return (
    <PlatformNameProvider>
      <div className="flex flex-col" data-queue-runner={queueRunnerMounted ? "mounted" : "paused"}>
        {tabChangePending && (
          <div className="flex h-screen items-center justify-center" data-testid="tab-change-pending">
            <Spinner size="md" />
          </div>
        )}
        {busy !== "" && (
          <div className="flex h-screen flex-col items-center justify-center gap-4" data-testid="busy-overlay">
            <Spinner size="md" />
            <h3 className="text-center text-lg font-semibold">{busy}</h3>
          </div>
        )}

        {/* Engine parts, drawing nothing: */}
        {queueRunnerMounted && <UploadQueueRunner user={user} access_token={currentUserAcc.data?.access_token ?? ""} />}
        <ActiveSetWatchers user={user} />

        <div className="border-b">
          <div className="flex h-16 items-center px-4">
            <AccountSwitcher />
            <NavLinks className="mx-6" />
            <div className="ml-auto flex items-center space-x-4">
              <OnlineIndicator />
              <UserMenu />
            </div>
          </div>
          <SettingsDialog />
        </div>

        <div className="p-6">
          <Tabs value={tab} onValueChange={chooseTab} className="w-full space-y-4">
            <div className="flex items-center justify-between space-y-2">
              <h2 className="text-3xl font-bold tracking-tight">{title}</h2>
              <TabsList>
                <TabsTrigger value="dash">Backups</TabsTrigger>
                <TabsTrigger value="uploads">Uploads</TabsTrigger>
              </TabsList>
            </div>
            <TabsContent value={tab} className="space-y-4">
              {tabScreens[tab]}
            </TabsContent>
          </Tabs>
        </div>
      </div>
    </PlatformNameProvider>
  );
}
