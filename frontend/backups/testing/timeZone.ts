import { onTestFinished } from "vitest";

// Dates made from here on read in `zone` until the test is over (its end hooks run last
// first, so a test may switch more than once).
export function inTimeZone(zone: string): void {
  const was = process.env.TZ;
  process.env.TZ = zone;
  onTestFinished(() => {
    if (was === undefined) delete process.env.TZ;
    else process.env.TZ = was;
  });
}
