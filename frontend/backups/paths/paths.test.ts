// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { DiskEntry } from "../../framework/fs";
import { inTimeZone } from "../testing/timeZone";
import { changeStamp, sameFileState } from "./changeStamp";
import { getLinearPaths, hasBlockedExtention, hasHiddenItem, hasSystemItem, hasTemporaryItem } from "./filters";
import { flattenTree } from "./listFiles";
import { remoteForm, remoteParent, sanitisedRemoteForm, sanitizeRemoteName } from "./remoteForm";

describe("remoteForm", () => {
  it.each([
    ["/home/ann/Docs/tax/2023.pdf", "/home/ann/Docs", "/u1/Docs", "/", "/u1/Docs/tax/2023.pdf"],
    ["C:\\Data\\Docs\\tax\\2023.pdf", "C:\\Data\\Docs", "/u1/Docs", "\\", "/u1/Docs/tax/2023.pdf"],
    // Only the leading root is replaced, not a later copy of it.
    ["/home/ann/Docs/home/ann/Docs/x", "/home/ann/Docs", "/u1/Docs", "/", "/u1/Docs/home/ann/Docs/x"],
    // A backslash is a separator for the service on every platform.
    ["/home/ann/Docs/a\\b.txt", "/home/ann/Docs", "/u1/Docs", "/", "/u1/Docs/a/b.txt"],
  ])("%s under %s → %s", (path, local, remote, sep, form) => {
    expect(remoteForm(path, local, remote, sep)).toBe(form);
  });

  it("has the form without its last component as parent", () => {
    expect(remoteParent("/u1/Docs/tax/2023.pdf")).toBe("/u1/Docs/tax");
  });
});

describe("sanitizeRemoteName", () => {
  it.each([
    ["a#1.txt", "a1.txt"],
    ["[draft] plan.txt", "draft plan.txt"],
    ['a<b>c:d"e|f?g*h\\i.txt', "abcdefghi.txt"],
    ["tab\there\u0085\u0000.txt", "tabhere.txt"],
    ["..", ""],
    ["...", ""],
    ["CON", ""],
    ["com1.txt", ""],
    ["Lpt9.tar.gz", ""],
    ["console.txt", "console.txt"],
    ["com10", "com10"],
    ["notes. . ", "notes"],
    [" lead", " lead"],
    ["é".repeat(200), "é".repeat(127)], // 255 bytes would cut a two-byte character
    [".env", ".env"],
    // Only the ten digits make a device name; any text may follow its dot.
    ["COM¹.txt", "COM¹.txt"],
    ["LPT²", "LPT²"],
    ["nul.a\u2028b", ""],
    // Trailing dots and blanks go before the cut and before "#", "[", "]" do, never after.
    ["x".repeat(254) + " é", "x".repeat(254) + " "],
    ["notes.#", "notes."],
    ["draft [1]. ", "draft 1"],
    ["#".repeat(300), ""],
  ])("%j → %j", (name, sanitised) => {
    expect(sanitizeRemoteName(name)).toBe(sanitised);
  });

  it("sanitises only the last component of a remote form", () => {
    expect(sanitisedRemoteForm("/u1/a:b#/a:b#")).toBe("/u1/a:b#/ab");
    expect(sanitisedRemoteForm("/u1/Docs/[1]")).toBe("/u1/Docs/1");
  });
});

describe("path filters", () => {
  it.each([
    ["/a/b/c", "/", ["/a", "/a/b", "/a/b/c"]],
    ["//a//b/", "/", ["/a", "/a/b"]],
    ["C:\\x", "\\", ["\\C:", "\\C:\\x"]],
    ["", "/", []],
  ])("prefixes of %j", (path, sep, prefixes) => {
    expect(getLinearPaths({ path, sep })).toEqual(prefixes);
  });

  // hidden, temporary, system, blocked extension
  it.each([
    ["/u1/Docs/a.txt", [false, false, false, false]],
    ["/u1/Docs/.git/config", [true, false, false, false]],
    ["/u1/Docs/sub/.env", [true, false, false, false]],
    ["/u1/.cache/Docs/a.txt", [true, false, false, false]],
    ["/u1/Docs/~$Budget.xlsx", [false, true, false, false]],
    ["/u1/Docs/~old/a.txt", [false, true, false, false]],
    ["/u1/Docs/report~1.txt", [false, false, false, false]],
    ["/u1/Docs/Thumbs.db", [false, false, true, false]],
    ["/u1/Docs/DESKTOP.INI", [false, false, true, false]],
    ["/u1/Docs/.DS_Store", [true, false, true, false]],
    ["/u1/Docs/thumbs.db/a.txt", [false, false, false, false]],
    ["/u1/Docs/a.plist", [false, false, false, true]],
    ["/u1/Docs/A.PLIST", [false, false, false, false]],
    ["/u1/Docs/a.plist.bak", [false, false, false, false]],
    ["/u1/Docs.d/plist", [false, false, false, false]],
  ])("%s", (path, expected) => {
    const arg = { path, sep: "/" };
    expect([hasHiddenItem(arg), hasTemporaryItem(arg), hasSystemItem(arg), hasBlockedExtention(arg)]).toEqual(expected);
  });
});

describe("changeStamp", () => {
  it("is the local date text to the second, a hyphen and the size", () => {
    const at = Date.UTC(2023, 4, 6, 7, 8, 9);
    inTimeZone("UTC");
    expect(changeStamp({ modifiedAt: new Date(at + 999), size: 1234 })).toBe(
      "Sat May 06 2023 07:08:09 GMT+0000 (Coordinated Universal Time)-1234",
    );
    expect(changeStamp({ modifiedAt: new Date(at), size: 0 })).toBe(
      "Sat May 06 2023 07:08:09 GMT+0000 (Coordinated Universal Time)-0",
    );
    inTimeZone("Asia/Tokyo");
    expect(changeStamp({ modifiedAt: new Date(at), size: 1234 })).toBe(
      "Sat May 06 2023 16:08:09 GMT+0900 (Japan Standard Time)-1234",
    );
  });

  // Stamps of one state written in three zones; a zone's name may hold a hyphen too.
  const utc = "Sat May 06 2023 07:08:09 GMT+0000 (Coordinated Universal Time)-1234";
  const tokyo = "Sat May 06 2023 16:08:09 GMT+0900 (Japan Standard Time)-1234";
  const saoPaulo = "Sat May 06 2023 04:08:09 GMT-0300 (GMT-03:00)-1234";
  it.each([
    [utc, utc, true],
    [utc, tokyo, true],
    [saoPaulo, tokyo, true],
    [utc, "Sat May 06 2023 07:08:10 GMT+0000 (Coordinated Universal Time)-1234", false],
    [tokyo, "Sat May 06 2023 07:08:09 GMT+0000 (Coordinated Universal Time)-1235", false],
    [utc, "Sat May 06 2023 07:08:09 GMT+0100 (British Summer Time)-1234", false],
    // The column's other texts match only themselves.
    ["0-0", "0-0", true],
    ["", "", true],
    ["folder", "folder", true],
    ["0-0", "Thu Jan 01 1970 00:00:00 GMT+0000 (Coordinated Universal Time)-0", false],
    ["folder", "", false],
    [null, utc, false],
    [null, null, true],
  ])("%j and %j name the same state: %s", (a, b, same) => {
    expect(sameFileState(a, b)).toBe(same);
    expect(sameFileState(b, a)).toBe(same);
  });

  it("finds one state's stamps from any zone equal, and those of a second later not", () => {
    // London moves to summer time at 01:00 UTC that day; Kathmandu and Chatham are off the hour.
    const at = new Date(Date.UTC(2024, 2, 31, 1, 30, 5));
    const stampsIn = (zone: string) => {
      inTimeZone(zone);
      return [at, new Date(at.getTime() + 1000)].map((modifiedAt) => changeStamp({ modifiedAt, size: 7 }));
    };
    const [here, later] = stampsIn("America/New_York");
    for (const zone of ["Asia/Tokyo", "Europe/London", "Asia/Kathmandu", "Pacific/Chatham", "UTC"]) {
      const [there] = stampsIn(zone);
      expect([sameFileState(here, there), sameFileState(later, there)]).toEqual([true, false]);
    }
  });
});

describe("flattenTree", () => {
  const file = (path: string): DiskEntry => ({ path, name: path.slice(path.lastIndexOf("/") + 1), children: null });
  const folder = (path: string, children: DiskEntry[]): DiskEntry => ({ path, name: null, children });

  it("answers the files depth-first in listing order, folders only through their contents", () => {
    const listing = [
      file("/d/z.txt"),
      folder("/d/empty", []),
      folder("/d/a", [folder("/d/a/b", [file("/d/a/b/c.txt")]), file("/d/a/x.txt")]),
      file("/d/b.txt"),
    ];
    expect(flattenTree(listing)).toEqual(["/d/z.txt", "/d/a/b/c.txt", "/d/a/x.txt", "/d/b.txt"]);
    expect(flattenTree([])).toEqual([]);
  });
});
