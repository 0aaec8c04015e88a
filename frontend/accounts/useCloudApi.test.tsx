import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { SWRConfig } from "swr";
import { createDirectory, deleteItem, folderInfoFetcher } from "./cloudApi";

// The calls themselves are tested against the host and the local cloud (cloudApi.test.ts);
// here only what the hook adds: the base address, the token of the last render, and the
// mutations handing results and errors through.
vi.mock("./cloudApi", async (original) => ({
  ...(await original<typeof import("./cloudApi")>()),
  createDirectory: vi.fn(),
  deleteItem: vi.fn(),
  folderInfoFetcher: vi.fn(),
}));

const base = "https://cloud.test/api/v1";
let useCloudApi: typeof import("./useCloudApi").useCloudApi;
beforeAll(async () => {
  vi.stubEnv("VITE_API_BASE_URL", base); // read once, when the base address module loads
  ({ useCloudApi } = await import("./useCloudApi"));
});
afterAll(() => vi.unstubAllEnvs());

const wrapper = ({ children }: { children: ReactNode }) => (
  <SWRConfig value={{ provider: () => new Map() }}>{children}</SWRConfig>
);

it("calls with the token of the last render and hands results and errors through", async () => {
  vi.mocked(createDirectory).mockResolvedValue(12);
  vi.mocked(folderInfoFetcher).mockResolvedValue(false);
  vi.mocked(deleteItem).mockRejectedValue(new Error("Unauthenticated"));
  const { result, rerender } = renderHook(
    ({ token }: { token: string }) => useCloudApi({ username: "alice", access_token: token }),
    { wrapper, initialProps: { token: "old" } },
  );

  await act(async () => {
    expect(await result.current.createDirectory({ path: "Docs", parentId: 0 })).toBe(12);
  });
  expect(createDirectory).toHaveBeenLastCalledWith({ apiBaseUrl: base, accessToken: "old" }, { path: "Docs", parentId: 0 });

  rerender({ token: "new" }); // as after a silent re-login
  await act(async () => {
    await expect(result.current.deleteItem({ id: 5 })).rejects.toThrow("Unauthenticated");
    expect(await result.current.folderInfoFetcher({ path: "/", folderId: 3 })).toBe(false);
    expect(await result.current.createDirectory({ path: "More" })).toBe(12);
  });
  expect(deleteItem).toHaveBeenLastCalledWith({ apiBaseUrl: base, accessToken: "new" }, { id: 5 });
  expect(folderInfoFetcher).toHaveBeenLastCalledWith({ apiBaseUrl: base, accessToken: "new" }, { path: "/", folderId: 3 });
  expect(createDirectory).toHaveBeenLastCalledWith({ apiBaseUrl: base, accessToken: "new" }, { path: "More" });
});
