import { useEffect, useState } from "react";
import { useAutoStart } from "./useAutoStart";

// The position of the launch-at-login switch. It is read once per mount and then changes only when a
// change has gone through, so a failed write leaves the switch where it was. Failures go to the console.
export function useLaunchAtLogin() {
  const { isEnabled, setAutoStart, removeAutoStart } = useAutoStart();
  const [enabled, setEnabled] = useState(false);

  // Asked once per mount; the dialog keeps the answer between openings.
  useEffect(() => {
    isEnabled().then(setEnabled, (error: unknown) => console.error("launch at login: reading failed:", error));
  }, []);

  const change = async (on: boolean) => {
    try {
      await (on ? setAutoStart() : removeAutoStart());
      setEnabled(on);
    } catch (error) {
      console.error(`launch at login: turning ${on ? "on" : "off"} failed:`, error);
    }
  };

  return { enabled, change };
}
