// The account hooks over the real host: which keys are read, and when. The hooks
// need a DOM, so this file keeps the default jsdom environment.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { SWRConfig, type Cache } from "swr";
import { startHost, type RunningHost } from "../framework/testing/host";
import { setTransport } from "../framework/transport";
import { swrDefaults } from "../shell/swrConfig";
import { addToAccounts, setAccount, setCurrentUser, type AccountRecord } from "./accountStore";
import { useAccounts } from "./useAccounts";
import { useCurrentUser } from "./useCurrentUser";

const alice: AccountRecord = {
  loginName: "alice",
  login: "alice",
  access_token: "token-1",
  avatar: "",
  display_name: "Alice",
};

let host: RunningHost;
let reads: string[]; // the key of every settings read the page sent
beforeEach(() => {
  host = startHost();
  reads = [];
  setTransport({
    call: (message) => {
      if (message.cmd === "plugin:store|get") reads.push(String(message.args.key));
      return host.transport.call(message);
    },
    subscribe: (handler) => host.transport.subscribe(handler),
  });
});
afterEach(async () => {
  setTransport(null);
  expect(await host.stop()).toBe(0);
});

const count = (key: string) => reads.filter((k) => k === key).length;

function useAccountState() {
  const { currentUser } = useCurrentUser();
  return { currentUser, ...useAccounts(currentUser.data) };
}

describe("useCurrentUser and useAccounts", () => {
  it("read the current user once, the account keys on every revalidation, and no account without a user", async () => {
    await setAccount({ username: "alice", account: alice });
    await addToAccounts({ username: "alice" });
    reads = [];

    // The 2 s dedupe and the 5 s focus throttle (counted from mount) would swallow
    // the re-reads this test counts.
    const cache: Cache = new Map();
    const config = { ...swrDefaults, dedupingInterval: 0, focusThrottleInterval: 0, provider: () => cache };
    const wrapper = ({ children }: { children: ReactNode }) => <SWRConfig value={config}>{children}</SWRConfig>;
    const first = renderHook(useAccountState, { wrapper });
    await waitFor(() => expect(first.result.current.storeAccounts.data).toEqual(["alice"]));
    await waitFor(() => expect(first.result.current.currentUser.data).toBeNull());
    expect(first.result.current.currentUserAcc.data).toBeUndefined();
    expect(new Set(reads)).toEqual(new Set(["currentUser", "accounts"]));

    // Signing in revalidates "currentUser"; then the account's key exists.
    await setCurrentUser("alice");
    await act(() => first.result.current.currentUser.mutate());
    await waitFor(() => expect(first.result.current.currentUserAcc.data).toEqual(alice));
    expect(count("currentUser")).toBe(2);

    // Focus, the network coming back and a new reader re-read the account keys only.
    const before = { accounts: count("accounts"), alice: count("alice") };
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(count("alice")).toBe(before.alice + 1));
    act(() => void window.dispatchEvent(new Event("online")));
    await waitFor(() => expect(count("alice")).toBe(before.alice + 2));
    const second = renderHook(useAccountState, { wrapper });
    expect(second.result.current.currentUser.data).toBe("alice");
    await waitFor(() => expect(count("alice")).toBe(before.alice + 3));
    expect(count("accounts")).toBe(before.accounts + 3);
    expect(count("currentUser")).toBe(2);
  });
});
