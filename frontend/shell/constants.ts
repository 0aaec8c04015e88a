// The service addresses, fixed when the page is built (CMake passes them to Vite),
// and the database the page opens.
export const apiBaseUrl: string = import.meta.env.VITE_API_BASE_URL;
export const signInPageUrl: string = import.meta.env.VITE_SIGN_IN_PAGE_URL;
export const webDavFilesRoot: string = import.meta.env.VITE_WEBDAV_FILES_ROOT;
export const databaseUrl = "sqlite:qsdbnew.sqlite";
