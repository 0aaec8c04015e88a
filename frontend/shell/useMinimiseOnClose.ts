import { useEffect } from "react";
import { minimize, onCloseRequested } from "../framework/window";
import type { UnlistenFn } from "../framework/event";

// While signed in, a close request leaves the program running: the host hides the window and the page
// minimises it too. Failures are not reported; the host's hiding applies regardless.
export function useMinimiseOnClose(): void {
  useEffect(() => {
    let unlisten: UnlistenFn | undefined;
    let disposed = false;
    onCloseRequested(() => {
      minimize().catch(() => undefined);
    }).then(
      (stop) => {
        if (disposed) stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, []);
}
