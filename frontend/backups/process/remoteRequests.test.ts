// @vitest-environment node
import { describe, expect, it } from "vitest";
import { uploadFields, remoteIdOf } from "./uploadFile";
import { basicCredential, davUrl } from "./webDav";

describe("upload fields", () => {
  it.each([
    ["directly in the backup folder", "/home/u/Docs/a.txt", "/home/u/Docs", "linux", "a.txt", ""],
    ["two folders down", "/home/u/Docs/a/b/c.txt", "/home/u/Docs", "linux", "c.txt", "/a/b/c.txt"],
    ["name repeated in a folder", "/home/u/Docs/c.txt/c.txt", "/home/u/Docs", "linux", "c.txt", "/c.txt/c.txt"],
    ["windows separators", "C:\\Docs\\a\\b.txt", "C:\\Docs", "win32", "b.txt", "/a/b.txt"],
    ["backslash in a linux name", "/home/u/Docs/x\\y.txt", "/home/u/Docs", "linux", "x\\y.txt", ""],
  ])("%s", (_case, localPath, folder, platform, filename, relativePath) => {
    expect(uploadFields(localPath, folder, platform)).toEqual({ filename, relativePath });
  });

  it.each<[unknown, unknown]>([
    [{ fileEntry: { id: 41 } }, 41],
    [{ fileEntry: { id: "x" } }, "x"],
    [{ fileEntry: {} }, 0],
    [{ fileEntry: null }, 0],
    [null, 0],
    [[{ fileEntry: { id: 1 } }], 0],
  ])("remote id of %j is %j", (answer, id) => expect(remoteIdOf(answer)).toEqual(id));
});

describe("WebDAV addresses and credential", () => {
  const root = "https://dav.test/remote.php/dav/files";
  it.each([
    ["/user/My Docs/a b.txt", `${root}/user/My%20Docs/a%20b.txt`],
    ["/u/d/x#1?.txt", `${root}/u/d/x%231%3F.txt`],
    ["//u/d/ü(1)!~*'.txt", `${root}/u/d/%C3%BC(1)!~*'.txt`],
    ["/u/d/folder///", `${root}/u/d/folder/`],
    ["/u/a\\\\b\\c", `${root}/u/a\\\\b%5Cc`],
  ])("%s", (path, url) => {
    expect(davUrl(root, path)).toBe(url);
    expect(davUrl(`${root}//`, path)).toBe(url);
  });

  it.each([
    ["alice", "tok", "Basic YWxpY2U6dG9r"],
    // é is one byte (0xE9) in the one-byte-per-character form.
    ["é", "t", "Basic 6Tp0"],
    // Beyond ISO-8859-1 the text goes as UTF-8.
    ["€", "t", "Basic 4oKsOnQ="],
  ])("%s:%s", (user, token, header) => expect(basicCredential(user, token)).toBe(header));
});
