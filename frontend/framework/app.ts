import { invokePage } from "./invoke";

export const getName = () => invokePage<string>("app", "name");
export const getVersion = () => invokePage<string>("app", "version");
