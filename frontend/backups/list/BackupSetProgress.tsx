import { Folder } from "lucide-react";
import { buildStyles, CircularProgressbar } from "react-circular-progressbar";
import "react-circular-progressbar/dist/styles.css";
import type { BackupSet } from "../db";
import { Avatar, AvatarFallback } from "../../shell/ui/avatar";
import { useSetProgress } from "./setProgress";

// The ring gets greener as the backup fills up, never fainter than half.
export const ringPathColor = (progress: number) => `rgba(74, 222, 128, ${progress < 50 ? 0.5 : progress / 100})`;

export function BackupSetProgress({ row }: { row: BackupSet }) {
  const { getProgress } = useSetProgress(row.id);
  const progress = getProgress.data?.progress;
  return (
    <div className="flex items-center gap-4">
      <div className="relative h-12 w-12 shrink-0" data-testid="set-progress">
        {progress !== undefined && (
          <CircularProgressbar
            value={progress}
            minValue={0}
            maxValue={100}
            styles={buildStyles({ pathColor: ringPathColor(progress), trailColor: "#d6d6d6" })}
          />
        )}
        <div className="absolute inset-0 flex items-center justify-center">
          <Avatar className="h-9 w-9">
            <AvatarFallback className="bg-muted">
              <Folder className="h-4 w-4" />
            </AvatarFallback>
          </Avatar>
        </div>
      </div>
      <div className="min-w-0">
        <p className="truncate text-sm font-medium leading-none">{row.title}</p>
        {progress !== undefined && progress < 100 && (
          <p className="mt-1 text-sm text-muted-foreground">Uploading: {progress}%</p>
        )}
      </div>
    </div>
  );
}
