// Folder scanning: the scan of one backup folder, the start-up scans and their hooks.
export { hasFolderChanged, changeTestOnce, type ChangeTest } from "./hasFolderChanged";
export { scanFolder, type FolderScan, type FolderScanTarget } from "./scanFolder";
export { scanStorageSyncs } from "./scanStorageSyncs";
export { queueMissingFiles, scanDbSyncItems, type MissingFileTarget, type MissingFileOps } from "./queueMissingFiles";
export { useFolderScan } from "./useFolderScan";
export { useMissingFileScan } from "./useMissingFileScan";
export { useStartupScan } from "./useStartupScan";
