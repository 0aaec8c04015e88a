import { cn } from "./ui/cn";

export type SpinnerSize = "sm" | "md" | "lg";

const ringSizes: Record<SpinnerSize, string> = {
  sm: "h-4 w-4 border-2",
  md: "h-8 w-8 border-4",
  lg: "h-16 w-16 border-[6px]",
};

interface SpinnerProps {
  size?: SpinnerSize;
  className?: string;
}

// A grey ring with a blue quarter arc, one turn per second; the text is for screen readers only.
export function Spinner({ size = "md", className }: SpinnerProps) {
  return (
    <div role="status" className={cn("inline-flex", className)}>
      <span
        aria-hidden
        data-size={size}
        className={cn(
          "inline-block animate-spin rounded-full border-solid border-[#e5e7eb] border-t-[#2563eb] dark:border-[#4b5563] dark:border-t-[#2563eb]",
          ringSizes[size],
        )}
      />
      <span className="sr-only">Loading...</span>
    </div>
  );
}
