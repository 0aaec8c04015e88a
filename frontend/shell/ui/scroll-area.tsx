import type { HTMLAttributes } from "react";
import { cn } from "./cn";

// A plain overflow container; the web view draws its native scroll bar, styled by the scrollbar-accent utility.
export function ScrollArea({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("overflow-auto scrollbar-accent", className)} {...props} />;
}
