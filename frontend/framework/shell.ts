import { invokePage } from "./invoke";

// Opens an http or https address in the default browser.
export const open = (path: string) => invokePage<null>("shell", "open", { path });
