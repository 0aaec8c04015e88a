// Whether a watched folder had changes in hand that were not queued yet when the app
// ended (events still waiting their turn, the decision on a name that left the folder):
// the change test cannot see those, since rows written for later changes are newer than
// them. Kept in the page's own storage, which lasts across starts; marked by this run of
// the page, so that the next start tells a mark left behind from a live one.

const run = typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : String(Math.random());
const key = (syncId: number) => `quillsafe.unsettled.${syncId}`;

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// Counts a watched folder's changes in hand; marked while there is one.
export function unsettledMark(syncId: number) {
  let inHand = 0;
  return {
    begin() {
      if (inHand++ === 0) storage()?.setItem(key(syncId), run);
    },
    end() {
      if (--inHand > 0) return;
      inHand = 0;
      const store = storage();
      if (store?.getItem(key(syncId)) === run) store.removeItem(key(syncId));
    },
  };
}

export type UnsettledMark = ReturnType<typeof unsettledMark>;

// Whether an earlier run of the page ended with the folder's changes in hand; the mark
// is taken away (the start-up scans that ask catch up with them).
export function leftUnsettled(syncId: number): boolean {
  const store = storage();
  const mark = store?.getItem(key(syncId));
  if (!mark || mark === run) return false;
  store?.removeItem(key(syncId));
  return true;
}
