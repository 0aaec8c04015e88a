import { useEffect, useRef } from "react";
import { resetOngoingUploads } from "../db/resetOngoingUploads";
import { useBackupSets } from "../db/useBackupSets";
import { changeTestOnce } from "./hasFolderChanged";
import { useFolderScan } from "./useFolderScan";
import { useMissingFileScan } from "./useMissingFileScan";

const logFailure = (error: unknown) => console.error(error);

// Once per mount, as soon as the user's backup folders are loaded (an empty list
// counts): puts interrupted uploads back in the queue, then starts the missing-file
// scan and the scan of changed folders. None waits for another, but both scans take
// each folder's change test from one answer, asked before either of them wrote a row.
// A later change of account starts nothing.
export function useStartupScan(user: string): void {
  const { userSyncs } = useBackupSets(user);
  const missingFiles = useMissingFileScan({ user });
  const folders = useFolderScan({ user });
  const started = useRef(false);
  const loaded = userSyncs.data !== undefined;

  useEffect(() => {
    if (!loaded || started.current) return;
    started.current = true;
    resetOngoingUploads(user).catch(logFailure);
    const changed = changeTestOnce();
    missingFiles.scan.trigger(changed).catch(logFailure);
    folders.scan.trigger(changed).catch(logFailure);
  }, [loaded, user, missingFiles.scan, folders.scan]);
}
