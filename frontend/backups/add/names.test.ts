import { describe, expect, it } from "vitest";
import { afterPick } from "./chosenFolders";
import { deviceFolderName, lastComponent } from "./deviceFolder";
import { sanitizeFolderName } from "./sanitizeFolderName";
import { dateSuffix } from "./setUpBackup";

describe("names of the remote folders", () => {
  it.each([
    ["My Photos (2024)", "My Photos 2024"],
    ["naïve_café-2", "nave_caf-2"],
    ["tab\there\u00a0nbsp\u3000ideo", "tab\there\u00a0nbsp\u3000ideo"],
    ["a.b/c\\d", "abcd"],
    ["€$%", ""],
  ])("sanitises %j to %j", (name, sanitised) => expect(sanitizeFolderName(name)).toBe(sanitised));

  it.each([
    ["linux", "/home/alice/", "Alice's Linux"],
    ["linux", "/home/bob", "Bob's Linux"],
    ["darwin", "/Users/carol/", "Carol's MacOS"],
    ["openbsd", "/home/dave", "Dave's Linux"],
    ["win32", "C:\\Users\\office\\", "Office's Windows"],
    ["win32", "C:\\Users\\admin", "Admin's Windows"],
    ["haiku", "/boot/home/", "Home's haiku"],
  ])("names the device folder on %s with home %j %j", (platform, home, name) =>
    expect(deviceFolderName(platform, home)).toBe(name),
  );

  it("takes the last component, ignoring a trailing separator", () => {
    expect(lastComponent("/home/ann/Photos", "/")).toBe("Photos");
    expect(lastComponent("/home/ann/Photos/", "/")).toBe("Photos");
    expect(lastComponent("C:\\Users\\ann\\Docs", "\\")).toBe("Docs");
  });

  it("formats the date suffix as the en-us short date", () => {
    expect(dateSuffix(new Date(2024, 11, 4, 23, 59))).toBe("Dec 4, 2024");
    expect(dateSuffix(new Date(2026, 0, 17))).toBe("Jan 17, 2026");
  });
});

describe("the chosen folder after a pick", () => {
  it.each([
    ["cancelled", [], null, null],
    ["empty answer", ["/a"], "", null],
    ["the same folder", ["/home/ann/Photos"], "/home/ann/Photos", null],
    ["a first folder", [], "/home/ann/Photos", ["/home/ann/Photos"]],
    ["an unrelated folder", ["/home/ann/Photos"], "/home/ann/Music", ["/home/ann/Music"]],
    ["a folder above it", ["/home/ann/Photos"], "/home/ann", ["/home/ann"]],
    ["a folder inside it", ["/home/ann"], "/home/ann/Photos", ["/home/ann/Photos"]],
    // A shared beginning is no ancestry.
    ["a sibling with a longer name", ["/home/ann/Photo"], "/home/ann/Photos", ["/home/ann/Photos"]],
  ])("%s", (_case, chosen, picked, next) => expect(afterPick(chosen, picked, "/")).toEqual(next));

  it("keeps the folders not below a folder above some of them", () => {
    expect(afterPick(["/x/a", "/y", "/x/b/c"], "/x", "/")).toEqual(["/y", "/x"]);
    expect(afterPick(["C:\\x\\a"], "C:\\x", "\\")).toEqual(["C:\\x"]);
  });
});
