import { useSetAtom } from "jotai";
import { useEffect, useRef, useState } from "react";
import { resetOngoingUploads } from "../backups/db/resetOngoingUploads";
import { processingItems } from "./atoms";

// The browser's online flag for the main screen, from its state at mount and the window's
// "online"/"offline" events. Going offline hands the account's in-flight rows back to the queue and
// clears the list of items in process before the flag drops; the reset finishes in the background.
export function useBrowserOnline(user: string): boolean {
  const [online, setOnline] = useState(() => navigator.onLine);
  const setProcessingItems = useSetAtom(processingItems);

  // The listeners stay registered for the whole mount; after an account switch they must act for the
  // new account.
  const current = useRef(user);
  useEffect(() => {
    current.current = user;
  }, [user]);

  useEffect(() => {
    const goOnline = () => setOnline(true);
    const goOffline = () => {
      const user = current.current;
      console.log(user);
      resetOngoingUploads(user).catch((error: unknown) => console.error(error));
      setProcessingItems([]);
      setOnline(false);
    };
    window.addEventListener("online", goOnline);
    window.addEventListener("offline", goOffline);
    return () => {
      window.removeEventListener("online", goOnline);
      window.removeEventListener("offline", goOffline);
    };
  }, [setProcessingItems]);

  return online;
}
