import { describe, expect, it } from "vitest";
import { cn } from "./cn";

describe("cn", () => {
  it.each([
    // The caller's size wins over the component's default size.
    [["h-10 px-4 py-2", "h-7 gap-1.5 px-3"], "py-2 h-7 gap-1.5 px-3"],
    [["flex bg-background p-1", "h-10 shrink-0 pl-2 lg:pl-3"], "flex bg-background p-1 h-10 shrink-0 pl-2 lg:pl-3"],
    // Different kinds stay side by side, also with the theme's own colour names.
    [["text-sm text-foreground", "text-muted-foreground"], "text-sm text-muted-foreground"],
    [["border border-input bg-background", "bg-primary"], "border border-input bg-primary"],
    [["overflow-auto scrollbar-accent", "h-screen"], "overflow-auto scrollbar-accent h-screen"],
    // Empty and false entries are skipped.
    [["a", false, null, undefined, "", "b"], "a b"],
  ])("%j → %j", (classes, merged) => {
    expect(cn(...classes)).toBe(merged);
  });
});
