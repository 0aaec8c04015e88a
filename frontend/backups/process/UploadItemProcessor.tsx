import { useSetAtom } from "jotai";
import { useEffect, useRef } from "react";
import { useSWRConfig } from "swr";
import { refreshAccessToken } from "../../accounts/refreshAccessToken";
import { useCloudApi } from "../../accounts/useCloudApi";
import { exists } from "../../framework/fs";
import { presence } from "../../framework/fsExtra";
import { apiBaseUrl } from "../../shell/constants";
import { processingItems } from "../../shell/atoms";
import { addItem, currentRow, deleteItem, getLocalPathsLike, updateOutcome } from "../db/uploadRows";
import { queueRowTreeAgain } from "../scan/queueTreeAgain";
import { retrySchedule } from "../queue/retrySchedule";
import { useUploadStore } from "../db/useUploadStore";
import { keptTimers } from "../queue/keptTimers";
import { runsInFlight } from "../queue/runsInFlight";
import type { UploadRow } from "../db/types";
import { processItem, withoutRow, type ProcessDeps, type RowsUpdate } from "./processItem";
import { uploadFile } from "./uploadFile";
import { useWebDav } from "./useWebDav";

export interface UploadItemProcessorProps {
  user: string;
  access_token: string;
  item: UploadRow;
  setItems(update: RowsUpdate): void;
  local_folder: string;
  // The backup folder's remote path text.
  remote_path: string;
}

const pageOnline = () => typeof navigator === "undefined" || navigator.onLine !== false;

// Carries out one picked row, once, as soon as it is rendered (also in a hidden
// window). A run outlives its processor: its end handlers still run.
export function UploadItemProcessor({ user, access_token, item, setItems, local_folder, remote_path }: UploadItemProcessorProps) {
  const cloud = useCloudApi({ username: user, access_token });
  const { moveItem } = useWebDav({ username: user, password: access_token });
  const store = useUploadStore(user);
  const setProcessingItems = useSetAtom(processingItems);
  const { mutate } = useSWRConfig();

  const deps: ProcessDeps = {
    isOnline: pageOnline,
    uploadFile: (args) => uploadFile({ ...args, accessToken: access_token, url: `${apiBaseUrl}/uploads-json` }),
    findEntry: cloud.findEntry,
    createFolder: ({ name, parentId }) => cloud.createDirectory({ path: name, parentId }),
    removeEntry: cloud.removeEntry,
    moveItem,
    exists,
    presence,
    renewToken: async () => {
      await refreshAccessToken();
      await Promise.all([mutate("currentUser"), mutate(["account", user])]);
    },
    updateItem: store.updateItem,
    updateOutcome,
    deleteRow: deleteItem,
    currentRow,
    addItem,
    getRemoteBasesLike: store.getRemoteBasesLike,
    getLocalPathsLike,
    queueAgain: queueRowTreeAgain,
    retryLater: (row) => retrySchedule.failed(row),
    setProcessingItems,
    refreshCounts: () => void mutate("currentlyUpload"),
    sleep: (ms) => new Promise((resolve) => keptTimers.setTimeout(resolve, ms)),
  };
  // The run takes the props of the render that started it.
  const started = useRef({ deps, props: { item, local_folder, remote_path }, setItems });

  // A processor mounted while its row's run goes on (drawn again, or by a later
  // runner) joins that run; either way the end takes the row out of this runner's list.
  useEffect(() => {
    const { deps, props, setItems } = started.current;
    void runsInFlight.run(props.item, () => processItem(props, deps)).then(() => setItems(withoutRow(props.item.id)));
  }, []);

  return null;
}
