import { invokePage } from "./invoke";

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  title?: string;
}

// The folder picker: the chosen folder, or null when cancelled.
export const open = (options: OpenDialogOptions = {}) => invokePage<string | null>("dialog", "open", { ...options });
