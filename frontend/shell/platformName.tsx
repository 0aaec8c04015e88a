import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { platform } from "../framework/os";

// Until the host answers (or if it never does) the page assumes "win". Only "win32" hides the
// show-password toggle, so the toggle shows meanwhile and stays if the question fails.
const ASSUMED_PLATFORM = "win";

const PlatformNameContext = createContext(ASSUMED_PLATFORM);

// Asks the host for its platform name once per mount; the main screen provides it to its screens.
export function PlatformNameProvider({ children }: { children: ReactNode }) {
  const [name, setName] = useState(ASSUMED_PLATFORM);
  useEffect(() => {
    let mounted = true;
    platform().then(
      (answer) => mounted && setName(answer),
      () => undefined,
    );
    return () => {
      mounted = false;
    };
  }, []);
  return <PlatformNameContext.Provider value={name}>{children}</PlatformNameContext.Provider>;
}

// The host's platform name as the main screen knows it: "win" until the answer arrives.
export function usePlatformName(): string {
  return useContext(PlatformNameContext);
}
