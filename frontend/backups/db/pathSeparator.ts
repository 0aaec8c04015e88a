// The platform's path separator. This build runs on Linux only.
export const pathSeparator = "/";
