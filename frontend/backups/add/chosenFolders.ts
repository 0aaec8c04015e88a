// A is above B when B begins with A followed by a separator.
export const isAbove = (a: string, b: string, separator: string) =>
  b.length > a.length && b.startsWith(a) && b[a.length] === separator;

// The chosen folders after a pick, or null when the pick changes nothing (cancelled,
// empty, or already chosen). The screen keeps one folder: a folder above the chosen
// ones replaces them, and so does any other pick, one inside the chosen folder included,
// since the user's last pick is what they mean to back up.
export function afterPick(chosen: readonly string[], picked: string | null, separator: string): string[] | null {
  if (!picked || chosen.includes(picked)) return null;
  if (chosen.some((folder) => isAbove(picked, folder, separator)))
    return [...chosen.filter((folder) => !isAbove(picked, folder, separator)), picked];
  return [picked];
}
