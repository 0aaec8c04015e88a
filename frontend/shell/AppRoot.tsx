import { useEffect, useState } from "react";
import { SWRConfig } from "swr";
import { LoginPage } from "../accounts/LoginPage";
import { useCurrentUser } from "../accounts/useCurrentUser";
import { getName } from "../framework/app";
import { MainScreen } from "./MainScreen";
import { swrDefaults } from "./swrConfig";
import { ThemeProvider } from "./theme/ThemeProvider";
import { TopMenubar } from "./TopMenubar";
import { ScrollArea } from "./ui/scroll-area";
import { Toaster } from "./ui/sonner";

const scrollAreaClasses = "h-screen border-t bg-background";

// Loading until "currentUser" first answers, then the sign-in page or the main window; a later change
// of the current user switches between the two.
function Screens() {
  const { currentUser } = useCurrentUser();
  const answered = currentUser.data !== undefined || currentUser.error !== undefined;
  if (!answered) return <>Loading...</>;

  const signedIn = typeof currentUser.data === "string" && currentUser.data !== "";
  if (!signedIn) {
    return (
      <ScrollArea className={scrollAreaClasses} data-screen="sign-in">
        <div className="pb-8"><LoginPage /></div>
      </ScrollArea>
    );
  }
  return (
    <div className="flex h-screen flex-col overflow-hidden" data-screen="main">
      <TopMenubar />
      <ScrollArea className={scrollAreaClasses}>
        <div className="pb-8">
          <MainScreen />
        </div>
      </ScrollArea>
    </div>
  );
}

// The page's root. The app name read through the channel marks the page as loaded and the channel as
// working (the window tests wait for it).
export function AppRoot() {
  const [appName, setAppName] = useState("");
  useEffect(() => {
    getName().then(setAppName, () => undefined);
  }, []);

  return (
    <SWRConfig value={swrDefaults}>
      <ThemeProvider defaultTheme="system">
        <main className="h-full" data-app-name={appName}>
          <Screens />
        </main>
        <Toaster />
      </ThemeProvider>
    </SWRConfig>
  );
}
