import { invokePage } from "./invoke";
import { CLOSE_REQUESTED, listen, type UnlistenFn } from "./event";

export const minimize = () => invokePage<null>("window", "minimize");
export const hide = () => invokePage<null>("window", "hide");
export const show = () => invokePage<null>("window", "show");

// The host hides the window itself on a close request; this lets the page react too.
export const onCloseRequested = (handler: () => void): Promise<UnlistenFn> => listen(CLOSE_REQUESTED, handler);
