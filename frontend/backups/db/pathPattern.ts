// Patterns for the statements that find upload rows by path.
//
// Callers build a pattern in LIKE notation: the path itself passed through
// `escapeLike`, then "%" where they mean "everything below". Inside the path a "%",
// "_" or "\" is escaped, so it stands only for itself; the "%" the caller appends
// keeps its meaning.
//
// SQLite's LIKE cannot match such a pattern literally: it folds ASCII case, and
// `PRAGMA case_sensitive_like` would change every LIKE on the connection (the
// history search must stay case-insensitive) and only on the one connection of the
// pool it ran on. So the statements translate the pattern to GLOB, which compares
// characters exactly: "%" becomes "*", "_" becomes "?", and the path's own "*", "?"
// and "[" are wrapped in brackets, where GLOB takes them literally.

// Escapes a path (or any text) for use as the literal part of a pattern.
export function escapeLike(text: string): string {
  return text.replace(/[\\%_]/g, (c) => "\\" + c);
}

const globLiteral = (c: string) => (c === "*" || c === "?" || c === "[" ? `[${c}]` : c);

// The GLOB pattern that matches what the LIKE pattern (escape character "\") matches,
// with letter case counting. A lone "\" at the end stands for itself.
export function likeToGlob(pattern: string): string {
  let glob = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "\\" && i + 1 < pattern.length) glob += globLiteral(pattern[++i]);
    else if (c === "%") glob += "*";
    else if (c === "_") glob += "?";
    else glob += globLiteral(c);
  }
  return glob;
}
