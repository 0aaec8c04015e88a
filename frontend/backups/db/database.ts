import * as sql from "../../framework/sql";
import { databaseUrl } from "../../shell/constants";
import type { ExecuteResult } from "./types";

export type SqlValue = string | number | boolean | null | undefined;

// The page's one handle on the local database. Statements take `$1`, `$2`, …
// placeholders; an undefined value is sent as null.
export interface Database {
  readonly path: string;
  execute(query: string, values?: SqlValue[]): Promise<ExecuteResult>;
  select<T>(query: string, values?: SqlValue[]): Promise<T[]>;
}

// "$from, $from+1, …": one placeholder for each of a list of values bound after the
// statement's own.
export const placeholders = (values: readonly unknown[], from: number) => values.map((_, i) => `$${from + i}`).join(", ");

const bindable = (values: SqlValue[]) => values.map((value) => value ?? null);

function handleFor(path: string): Database {
  return {
    path,
    execute: (query, values = []) => sql.execute(path, query, bindable(values)),
    select: (query, values = []) => sql.select(path, query, bindable(values)),
  };
}

let pending: Promise<Database> | null = null;

// Loads the database once per page life. Callers that come while the load is under
// way share it; a failed load is forgotten so that the next call tries again.
export function openDatabase(): Promise<Database> {
  if (pending) return pending;
  const load = sql.load(databaseUrl).then(handleFor);
  pending = load;
  load.catch(() => {
    if (pending === load) pending = null;
  });
  return load;
}

export async function execute(query: string, values: SqlValue[] = []): Promise<ExecuteResult> {
  return (await openDatabase()).execute(query, values);
}

export async function select<T>(query: string, values: SqlValue[] = []): Promise<T[]> {
  return (await openDatabase()).select<T>(query, values);
}
