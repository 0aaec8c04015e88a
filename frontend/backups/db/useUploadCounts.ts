import useSWR from "swr";
import { countUploads } from "./uploadCounts";

// The user's totals for the Uploads view, polled every 5 s. The key holds no user
// name: the other screens refresh it as "currentlyUpload".
export function useUploadCounts(user: string) {
  const getItems = useSWR("currentlyUpload", () => countUploads(user), { refreshInterval: 5000 });
  return { getItems };
}
