// The REST API's base address, fixed when the page is built (CMake passes it to Vite).
// Kept here until the shell's shared constants are in; then this re-exports theirs.
export const apiBaseUrl: string = import.meta.env.VITE_API_BASE_URL;
