import { invokePage } from "./invoke";

export const platform = () => invokePage<string>("os", "platform");
export const arch = () => invokePage<string>("os", "arch");
