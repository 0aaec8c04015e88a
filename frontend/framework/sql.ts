import { invokeService } from "./invoke";

// A value bound to a `$n` parameter. null binds NULL, a string binds TEXT, and any
// other value binds TEXT holding its JSON text (numbers then take the column's affinity).
export type BindValue = null | string | number | boolean | BindValue[] | { [key: string]: BindValue };

export interface ExecuteResult {
  rowsAffected: number;
  // The rowid of the last row the connection inserted.
  lastInsertId: number;
}

// Opens the database (creating and migrating it on first use); answers `db` again.
export const load = (db: string) => invokeService<string>("sql", "load", { db });

export async function execute(db: string, query: string, values: readonly BindValue[] = []): Promise<ExecuteResult> {
  const [rowsAffected, lastInsertId] = await invokeService<[number, number]>("sql", "execute", { db, query, values });
  return { rowsAffected, lastInsertId };
}

// Row objects keyed by column name or alias, in the statement's row order.
export const select = <T>(db: string, query: string, values: readonly BindValue[] = []) =>
  invokeService<T[]>("sql", "select", { db, query, values });
