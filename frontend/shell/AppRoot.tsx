import { useEffect, useState } from "react";
import { getName } from "../framework/app";

// The page's root. Screens are mounted here as they are built.
export function AppRoot() {
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    getName().then(setName, () => setName(null));
  }, []);
  return (
    <main className="flex h-full items-center justify-center text-sm" data-app-name={name ?? ""}>
      {name ?? "Loading..."}
    </main>
  );
}
