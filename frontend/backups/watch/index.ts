// Folder watching: one watch per folder of the user's active backups, its events
// turned into upload rows.
export { ActiveSetWatchers } from "./ActiveSetWatchers";
export { FolderWatcher } from "./FolderWatcher";
