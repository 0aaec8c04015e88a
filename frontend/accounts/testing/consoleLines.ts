import { vi } from "vitest";

// Catches what the page writes to the console, so tests can read the lines and check that
// no secret reached them.
export function captureConsole() {
  const lines: unknown[][] = [];
  for (const method of ["error", "log", "warn"] as const)
    vi.spyOn(console, method).mockImplementation((...args: unknown[]) => void lines.push(args));
  return {
    lines,
    firsts: () => lines.map((line) => line[0]),
    printed: () => lines.map((line) => line.map((part) => (part instanceof Error ? part.stack : JSON.stringify(part) ?? String(part))).join(" ")).join("\n"),
    clear: () => void (lines.length = 0),
  };
}
