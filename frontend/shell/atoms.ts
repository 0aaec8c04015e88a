import { atom } from "jotai";
import type { UploadRow } from "../backups/db/types";

// The page's shared interface state. Nothing here is persisted: every page load
// starts from these values, held in jotai's one default store for the page's life.

export type TabName = "dash" | "uploads" | "sync" | "account" | "logs";

// Every screen change writes `activeTab` and `screenTitle` together, as these pairs.
export const screenTitles: Readonly<Record<TabName, string>> = {
  dash: "Dashboard",
  uploads: "Currently Uploading",
  sync: "Add Backup",
  account: "Add New Account",
  logs: "Logs",
};

export const isServiceOnline = atom(false);
export const isScanning = atom(false);
// Copies of the rows being processed; a row may appear once per processing run.
// Update it with a function of the current value so quick appends and removals
// are not lost.
export const processingItems = atom<UploadRow[]>([]);
export const isSettingsOpen = atom(false);
export const isManageAccountsOpen = atom(false);
// The busy overlay shows while this is not empty.
export const busyMessage = atom("");
export const activeTab = atom<TabName>("dash");
export const newBackupLocalPaths = atom<string[]>([]);
export const screenTitle = atom(screenTitles.dash);

// Write-only setters: a component that only writes through them is not redrawn.
export const openSettings = atom(null, (_get, set, open: boolean) => set(isSettingsOpen, open));
export const setActiveTab = atom(null, (_get, set, tab: TabName) => set(activeTab, tab));
// A screen change: the tab and its title, written together.
export const showScreen = atom(null, (_get, set, tab: TabName) => {
  set(activeTab, tab);
  set(screenTitle, screenTitles[tab]);
});
