import { invokeService } from "./invoke";

export const enable = () => invokeService<null>("autostart", "enable");
export const disable = () => invokeService<null>("autostart", "disable");
export const isEnabled = () => invokeService<boolean>("autostart", "is_enabled");
