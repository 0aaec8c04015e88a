// Joins class names, skipping the empty ones, so components can take extra classes and conditions inline.
export function cn(...classes: Array<string | false | null | undefined>): string {
  return classes.filter(Boolean).join(" ");
}
