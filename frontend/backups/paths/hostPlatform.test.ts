import { expect, it, vi } from "vitest";
import { platform } from "../../framework/os";
import { hostPlatform } from "./hostPlatform";

vi.mock("../../framework/os", () => ({ platform: vi.fn() }));

it("asks the host again after a failure, then once for all later callers", async () => {
  vi.mocked(platform).mockRejectedValueOnce(new Error("no answer")).mockResolvedValue("linux");
  await expect(hostPlatform()).rejects.toThrow("no answer");
  expect(await Promise.all([hostPlatform(), hostPlatform()])).toEqual(["linux", "linux"]);
  expect(await hostPlatform()).toBe("linux");
  expect(platform).toHaveBeenCalledTimes(2);
});
