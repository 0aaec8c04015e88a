import { useSetAtom } from "jotai";
import { Cog, Gauge } from "lucide-react";
import type { MouseEvent } from "react";
import { openSettings, showScreen } from "./atoms";
import { cn } from "./ui/cn";

const linkClasses = "flex items-center gap-1.5 text-sm font-medium transition-colors hover:text-primary";

// Links in look only: they change the screen's state and never navigate.
export function NavLinks({ className }: { className?: string }) {
  const showTab = useSetAtom(showScreen);
  const setSettingsOpen = useSetAtom(openSettings);

  const onDashboard = (event: MouseEvent) => {
    event.preventDefault();
    showTab("dash");
  };
  const onSettings = (event: MouseEvent) => {
    event.preventDefault();
    setSettingsOpen(true);
  };

  return (
    <nav className={cn("flex items-center space-x-4 lg:space-x-6", className)}>
      <a href="#" onClick={onDashboard} className={linkClasses}>
        <Gauge className="h-5 w-5" aria-hidden />
        Dashboard
      </a>
      <a href="#" onClick={onSettings} className={cn(linkClasses, "text-muted-foreground")}>
        <Cog className="h-5 w-5" aria-hidden />
        Settings
      </a>
    </nav>
  );
}
