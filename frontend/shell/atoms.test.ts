import { describe, expect, it } from "vitest";
import { createStore } from "jotai";
import {
  activeTab,
  busyMessage,
  isManageAccountsOpen,
  isScanning,
  isServiceOnline,
  isSettingsOpen,
  newBackupLocalPaths,
  openSettings,
  processingItems,
  screenTitle,
  setActiveTab,
  showScreen,
} from "./atoms";
import type { UploadRow } from "../backups/db/types";

describe("interface state", () => {
  it("starts on the dashboard with nothing open, busy or online, and the setters write their targets", () => {
    const store = createStore();
    expect({
      online: store.get(isServiceOnline),
      scanning: store.get(isScanning),
      processing: store.get(processingItems),
      settings: store.get(isSettingsOpen),
      manageAccounts: store.get(isManageAccountsOpen),
      busy: store.get(busyMessage),
      tab: store.get(activeTab),
      title: store.get(screenTitle),
      newBackup: store.get(newBackupLocalPaths),
    }).toEqual({
      online: false,
      scanning: false,
      processing: [],
      settings: false,
      manageAccounts: false,
      busy: "",
      tab: "dash",
      title: "Dashboard",
      newBackup: [],
    });

    store.set(openSettings, true);
    store.set(setActiveTab, "logs");
    expect([store.get(isSettingsOpen), store.get(activeTab)]).toEqual([true, "logs"]);
  });

  it("changes the screen's tab and title together", () => {
    const store = createStore();
    store.set(showScreen, "account");
    expect([store.get(activeTab), store.get(screenTitle)]).toEqual(["account", "Add New Account"]);
    store.set(showScreen, "dash");
    expect([store.get(activeTab), store.get(screenTitle)]).toEqual(["dash", "Dashboard"]);
  });

  it("keeps every copy of a row until a removal by id takes them all", () => {
    const store = createStore();
    const row = (id: number) => ({ id }) as UploadRow;
    for (const id of [1, 2, 1]) store.set(processingItems, (items) => [...items, row(id)]);
    store.set(processingItems, (items) => items.filter((item) => item.id !== 1));
    expect(store.get(processingItems)).toEqual([row(2)]);
  });
});
