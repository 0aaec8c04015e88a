import type { ResolvedTheme } from "./theme/ThemeProvider";
import { cn } from "./ui/cn";

// Miniature page colours: panel, cards, bars and circles.
const palettes: Record<ResolvedTheme, { panel: string; card: string; shape: string }> = {
  light: { panel: "bg-[#ecedef]", card: "bg-white", shape: "bg-[#ecedef]" },
  dark: { panel: "bg-[#020617]", card: "bg-[#1e293b]", shape: "bg-[#94a3b8]" },
};

interface ThemePreviewProps {
  theme: ResolvedTheme;
  label: string;
  marked: boolean;
  onChoose: () => void;
}

// A clickable miniature of a page in one theme, captioned below. The border marks the current choice.
export function ThemePreview({ theme, label, marked, onChoose }: ThemePreviewProps) {
  const { panel, card, shape } = palettes[theme];
  const row = cn("flex items-center space-x-2 rounded-md p-2 shadow-sm", card);
  return (
    <button type="button" aria-pressed={marked} onClick={onChoose} className="cursor-pointer text-left">
      <div
        data-testid={`theme-preview-${theme}`}
        className={cn(
          "items-center rounded-md border-2 p-1",
          marked ? "border-primary hover:border-accent" : "border-muted",
        )}
      >
        <div className={cn("space-y-2 rounded-sm p-2", panel)}>
          <div className={cn("space-y-2 rounded-md p-2 shadow-sm", card)}>
            <div className={cn("h-2 w-[80px] rounded-lg", shape)} />
            <div className={cn("h-2 w-[100px] rounded-lg", shape)} />
          </div>
          {[0, 1].map((index) => (
            <div key={index} className={row}>
              <div className={cn("h-4 w-4 rounded-full", shape)} />
              <div className={cn("h-2 w-[100px] rounded-lg", shape)} />
            </div>
          ))}
        </div>
      </div>
      <span className="block w-full p-2 text-center text-sm font-normal">{label}</span>
    </button>
  );
}
