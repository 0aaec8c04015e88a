// Keeps ASCII letters and digits, "_", "-" and white space; the rest is dropped.
export const sanitizeFolderName = (name: string) => name.replace(/[^a-zA-Z0-9_\-\s]/g, "");
