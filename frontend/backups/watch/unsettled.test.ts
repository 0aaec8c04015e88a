import { afterEach, describe, expect, it } from "vitest";
import { leftUnsettled, unsettledMark } from "./unsettled";

afterEach(() => localStorage.clear());

describe("changes in hand when the app ends", () => {
  it("are marked while any is in hand, and this run's own mark is not taken for one left behind", () => {
    const mark = unsettledMark(7);
    mark.begin();
    mark.begin();
    expect(localStorage.getItem("quillsafe.unsettled.7")).not.toBeNull();
    mark.end();
    expect(localStorage.getItem("quillsafe.unsettled.7")).not.toBeNull();
    expect(leftUnsettled(7)).toBe(false);
    mark.end();
    expect(localStorage.getItem("quillsafe.unsettled.7")).toBeNull();
  });

  it("a mark an earlier run left is told once, and only for its folder", () => {
    localStorage.setItem("quillsafe.unsettled.7", "an earlier run");
    expect(leftUnsettled(8)).toBe(false);
    expect(leftUnsettled(7)).toBe(true);
    expect(leftUnsettled(7)).toBe(false);
  });
});
