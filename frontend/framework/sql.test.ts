// @vitest-environment node
import { beforeAll, describe, expect, it } from "vitest";
import { startHost, type RunningHost } from "./testing/host";
import { useTempDataHomes } from "./testing/tempDataHomes";
import { useTestHost } from "./testing/useTestHost";
import { execute, load, select, type BindValue } from "./sql";

const db = "sqlite:qsdbnew.sqlite";

useTestHost();
beforeAll(async () => {
  expect(await load(db)).toBe(db);
});

describe("the SQL service over the stdio host", () => {
  it("is registered with the program's migrations, which a second load does not run again", async () => {
    expect(await load(db)).toBe(db);
    const history = await select<{ version: number; description: string }>(
      db,
      "SELECT version, description FROM _schema_migrations ORDER BY version",
    );
    expect(history.map((row) => `${row.version} ${row.description}`)).toEqual([
      "1 init_db",
      "2 update_uploads",
      "3 update_uploads",
      "4 update_uploads",
      "5 update_uploads",
    ]);
  });

  const cases: [string, string, BindValue[], unknown[]][] = [
    [
      "$n takes the n-th value wherever and however often it stands; past the end binds NULL",
      "SELECT $2 AS a, $1 AS b, $2 AS c, $3 AS d",
      ["x", "y"],
      [{ a: "y", b: "x", c: "y", d: null }],
    ],
    ["null binds NULL", "SELECT typeof($1) AS t", [null], [{ t: "null" }]],
    [
      "numbers and booleans bind TEXT holding their JSON text",
      "SELECT $1 AS i, typeof($1) AS ti, $2 AS r, $3 AS b, $4 AS big, $5 AS small, $6 AS tenth",
      [7, 1.5, true, 1e21, 1e-7, 0.1],
      [{ i: "7", ti: "text", r: "1.5", b: "true", big: "1e+21", small: "1e-7", tenth: "0.1" }],
    ],
    [
      "numbers sent as text still work in LIMIT and OFFSET",
      "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 5) SELECT v FROM n LIMIT $1 OFFSET $2",
      [2, 1],
      [{ v: 2 }, { v: 3 }],
    ],
    ["the later of two equal column names wins", "SELECT 1 AS x, 'two' AS x, 3 AS y", [], [{ x: "two", y: 3 }]],
    [
      "values come back by storage class",
      "SELECT 42 AS i, 2.5 AS r, 't' AS s, x'00ff7f' AS b, NULL AS n",
      [],
      [{ i: 42, r: 2.5, s: "t", b: [0, 255, 127], n: null }],
    ],
  ];
  it.each(cases)("%s", async (_name, query, values, rows) => {
    expect(await select(db, query, values)).toEqual(rows);
  });

  it("stores numbers bound into INTEGER columns as numbers and answers counts of changes", async () => {
    expect(await execute(db, "INSERT INTO sync_info (title, user) VALUES ($1, $2)", ["old", "bob"])).toEqual({
      rowsAffected: 1,
      lastInsertId: 1,
    });
    await execute(db, "INSERT INTO sync_info (title, user, status) VALUES ($1, $2, 'active')", ["Docs", "ann"]);
    expect(
      await execute(db, "INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ($1, $2, $3, $4, $5)", [
        "/home/ann",
        42,
        "/Backups",
        2,
        "ann",
      ]),
    ).toEqual({ rowsAffected: 1, lastInsertId: 1 });

    const joined = await select<Record<string, unknown>>(
      db,
      "SELECT * from sync_info INNER JOIN sync ON sync_info.id = sync.info_id WHERE sync_info.user = $1 ORDER BY sync_info.id ASC",
      ["ann"],
    );
    expect(joined).toEqual([expect.objectContaining({ id: 1, info_id: 2, folder_id: 42, title: "Docs", status: "active" })]);
    expect(await select(db, "SELECT typeof(folder_id) AS t FROM sync WHERE folder_id = $1", [42])).toEqual([{ t: "integer" }]);

    await execute(db, "INSERT INTO uploads (sync_id, filename, status) VALUES ($1, 'a', 'failed'), ($1, 'b', 'completed')", [1]);
    expect(
      await execute(db, "UPDATE uploads SET status = $2 WHERE sync_id = $1 AND status != 'completed'", [1, "in_queue"]),
    ).toMatchObject({ rowsAffected: 1 });
    expect(await execute(db, "UPDATE uploads SET status = 'paused' WHERE id = $1", [999])).toMatchObject({ rowsAffected: 0 });
  });

  it("rejects failing statements and databases never loaded with the service's text", async () => {
    await expect(execute(db, "INSERT INTO uploads (status) VALUES ($1)", ["done"])).rejects.toMatch(
      /^error returned from database: \(code: 275\) CHECK constraint failed: status IN/,
    );
    await expect(select("sqlite:elsewhere.sqlite", "SELECT 1")).rejects.toBe("database sqlite:elsewhere.sqlite not loaded");
  });

  it("answers every statement of a batch sent without waiting", async () => {
    const inserts = Array.from({ length: 500 }, (_, i) =>
      execute(db, "INSERT INTO uploads (filename, checksum, status) VALUES ($1, $2, 'in_queue')", [`f${i}`, `${i}-1`]),
    );
    const results = await Promise.all(inserts);
    expect(results.every((result) => result.rowsAffected === 1)).toBe(true);
    expect(new Set(results.map((result) => result.lastInsertId)).size).toBe(500);
    expect(await select(db, "SELECT count(*) AS n FROM uploads WHERE filename LIKE 'f%'")).toEqual([{ n: 500 }]);
  });
});

describe("the database's own files", () => {
  const newDataHome = useTempDataHomes("qs-sql-");
  // Calls `cmd` on `host`; answers the value, or the error text prefixed with "refused: ".
  const on = (host: RunningHost) => {
    let id = 0;
    return async (cmd: string, args: Record<string, unknown>) => {
      const reply = await host.transport.call({ id: ++id, cmd, args });
      return reply.err === undefined ? reply.ok : `refused: ${reply.err}`;
    };
  };
  const insert = { db, query: "INSERT INTO sync_info (title) VALUES ($1)" };

  it("are no database of their own: rows committed after a load of the log stay after a kill", async () => {
    const dataHome = newDataHome();
    const host = startHost({ env: { XDG_DATA_HOME: dataHome } });
    const call = on(host);
    expect(await call("plugin:sql|load", { db })).toBe(db);
    await call("plugin:sql|execute", { ...insert, values: ["before"] });
    // The log is empty now, as after any checkpoint.
    await call("plugin:sql|execute", { db, query: "PRAGMA wal_checkpoint(TRUNCATE)" });
    for (const side of ["-wal", "-shm", "-journal"])
      expect(await call("plugin:sql|load", { db: `${db}${side}` })).toBe(
        `refused: database \`${db}${side}\` names a side file of a database`,
      );
    for (let i = 1; i <= 5; i++) await call("plugin:sql|execute", { ...insert, values: [`after ${i}`] });
    process.kill(host.pid, "SIGKILL");
    expect(await host.stop()).toBeNull();

    const next = startHost({ env: { XDG_DATA_HOME: dataHome } });
    const again = on(next);
    expect(await again("plugin:sql|load", { db })).toBe(db);
    expect(await again("plugin:sql|select", { db, query: "SELECT count(*) AS n FROM sync_info" })).toEqual([{ n: 6 }]);
    expect(await next.stop()).toBe(0);
  });
});
