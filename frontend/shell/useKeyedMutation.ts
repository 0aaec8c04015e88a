import { useCallback, useLayoutEffect, useRef } from "react";
import useSWRMutation from "swr/mutation";

export interface KeyedMutation<Arg, Data> {
  // Runs the operation once with `arg`; answers this call's own result or passes its rejection on.
  trigger(arg: Arg): Promise<Data>;
}

// A named operation of the data cache, run through its trigger. The cache's own trigger answers
// only its latest call: an earlier call that fails while a later one runs resolves to undefined and
// its error is lost, and a folder scan starts every file through one trigger. So each call keeps its
// own promise and answers with it; the cache still runs the operation under its key. The operation
// of the last render is used, so a call made after a re-login carries the new token.
export function useKeyedMutation<Arg = void, Data = unknown>(
  key: string,
  operation: (arg: Arg) => Promise<Data>,
): KeyedMutation<Arg, Data> {
  const operationRef = useRef(operation);
  useLayoutEffect(() => {
    operationRef.current = operation;
  });
  const { trigger: cacheTrigger } = useSWRMutation(key, (_key: string, { arg: run }: { arg: Promise<Data> }) => run);
  const trigger = useCallback(
    (arg: Arg): Promise<Data> => {
      // An operation that throws at once rejects like one that fails later.
      const run = (async () => operationRef.current(arg))();
      // The cache's answer may belong to a later call; this call answers with its own.
      cacheTrigger(run).catch(() => undefined);
      return run;
    },
    [cacheTrigger],
  );
  return { trigger };
}
