import { invoke, type InvokeArgs } from "../framework/invoke";

// The page's generic command call: answers the command's JSON answer or rejects with its error text.
export const invokeCommand = <T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> => invoke<T>(cmd, args);
