// @vitest-environment node
import { describe, expect, it } from "vitest";
import { useTestHost } from "../../framework/testing/useTestHost";
import { addTestFolder, addTestRow } from "../testing/uploadRows";
import { fetchHistoryPage } from "./fetchHistoryPage";

useTestHost();

const paths = (page: { items: { local_path: string | null }[] }) => page.items.map((r) => r.local_path);

describe("fetchHistoryPage against the host's database", () => {
  it("reads 100-row pages of one user and status in id order, with the count over all pages", async () => {
    const syncId = await addTestFolder("pag");
    const other = await addTestFolder("else");
    const ids: number[] = [];
    for (let i = 0; i < 250; i++) {
      ids.push(await addTestRow(syncId, "pag", "completed", `/home/pag/${i}`));
      // Rows of another status and another user in between must not shift the pages.
      if (i % 50 === 0) {
        await addTestRow(syncId, "pag", "in_queue", `/home/pag/q${i}`);
        await addTestRow(other, "else", "completed", `/home/else/${i}`);
      }
    }
    const pages = [];
    for (let i = 0; i < 4; i++) pages.push(await fetchHistoryPage("pag", 100, i, "completed"));
    expect(pages.map((p) => p.items.length)).toEqual([100, 100, 50, 0]);
    expect(pages.flatMap((p) => p.items.map((r) => r.id))).toEqual(ids);
    expect(pages.map((p) => p.totalCount)).toEqual([250, 250, 250, 250]);
    expect(await fetchHistoryPage("pag", 100, 0, "in_queue")).toMatchObject({ totalCount: 5 });
    expect(await fetchHistoryPage("nobody", 100, 0, "completed")).toEqual({ items: [], totalCount: 0 });
  });

  it("narrows by the search as a LIKE pattern on the local path", async () => {
    const syncId = await addTestFolder("srch");
    for (const path of ["/d/abcd.txt", "/d/xABCD", "/d/aXcd", "/d/abc", "/d/other"])
      await addTestRow(syncId, "srch", "failed", path);
    await addTestRow(syncId, "srch", "in_queue", "/d/abcd-queued");

    const cases: [string, (string | null)[]][] = [
      ["", ["/d/abcd.txt", "/d/xABCD", "/d/aXcd", "/d/abc", "/d/other"]],
      ["abcd", ["/d/abcd.txt", "/d/xABCD"]],
      ["a_cd", ["/d/abcd.txt", "/d/xABCD", "/d/aXcd"]],
      ["d/%c", ["/d/abcd.txt", "/d/xABCD", "/d/aXcd", "/d/abc"]],
      ["zzzz", []],
    ];
    for (const [search, expected] of cases) {
      const page = await fetchHistoryPage("srch", 100, 0, "failed", search);
      expect({ search, paths: paths(page), total: page.totalCount }).toEqual({
        search,
        paths: expected,
        total: expected.length,
      });
    }
    // A search page past the first keeps the same filter.
    const second = await fetchHistoryPage("srch", 1, 1, "failed", "abcd");
    expect({ paths: paths(second), total: second.totalCount }).toEqual({ paths: ["/d/xABCD"], total: 2 });
  });
});
