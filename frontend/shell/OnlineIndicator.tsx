import { useAtomValue } from "jotai";
import { isServiceOnline } from "./atoms";
import { cn } from "./ui/cn";

export function OnlineIndicator() {
  const online = useAtomValue(isServiceOnline);
  return (
    <div className="mr-6 flex items-center gap-2 text-sm" data-online={online}>
      <span>{online ? "Online" : "Offline"}</span>
      <span
        aria-hidden
        className={cn(
          "inline-block h-3 w-3 rounded-full",
          online ? "bg-[#22c55e] ring-2 ring-[#4ade80]/75" : "bg-[#6b7280]",
        )}
      />
    </div>
  );
}
