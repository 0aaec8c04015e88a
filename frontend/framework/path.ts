import { invokePage } from "./invoke";

// The user's home folder, ending with "/".
export const homeDir = () => invokePage<string>("path", "homeDir");
