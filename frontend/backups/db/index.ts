// The page's way into the local database: the handle, every statement by its key,
// and the hooks that read backups and upload counts through the cache.
export { openDatabase, execute, select, type Database, type SqlValue } from "./database";
export { databaseUrl } from "../../shell/constants";
export { escapeLike } from "./pathPattern";
export { pathSeparator } from "./pathSeparator";
export * from "./backupSetQueries";
export * from "./uploadRows";
export * from "./uploadCounts";
export * from "./queueStatements";
export { resetOngoingUploads } from "./resetOngoingUploads";
export { useUploadStore, type UploadStore } from "./useUploadStore";
export { useUploadCounts } from "./useUploadCounts";
export { useBackupSets } from "./useBackupSets";
export type * from "./types";
