// An HTTPS server for Node tests that answers each request with the next scripted
// answer and records what it received, for answers the real service never gives
// (a bare text, an empty 200, a dropped connection) and for checking requests byte
// by byte. It serves with the test cloud's certificate, which the host already trusts.
import type { IncomingHttpHeaders } from "node:http";
import { createServer } from "node:https";
import type { AddressInfo } from "node:net";

export type ScriptedAnswer = { status: number; body?: string; headers?: Record<string, string> } | { drop: true };

export interface ReceivedRequest {
  method: string;
  // Path and query as sent.
  target: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface ScriptedServer {
  // https://localhost:<port>
  url: string;
  answerNext(...answers: ScriptedAnswer[]): void;
  received: ReceivedRequest[];
  close(): Promise<void>;
}

export async function startScriptedServer(tls: { cert: Buffer; key: Buffer }): Promise<ScriptedServer> {
  const script: ScriptedAnswer[] = [];
  const received: ReceivedRequest[] = [];
  const server = createServer({ cert: tls.cert, key: tls.key }, (req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      received.push({
        method: req.method ?? "",
        target: req.url ?? "",
        headers: req.headers,
        body: Buffer.concat(chunks).toString("utf8"),
      });
      const answer = script.shift() ?? { status: 599, body: "no scripted answer left" };
      if ("drop" in answer) return void req.socket.destroy();
      const body = answer.body ?? "";
      res.writeHead(answer.status, { "Content-Length": Buffer.byteLength(body), ...answer.headers });
      res.end(body);
    });
  });
  const port = await new Promise<number>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve((server.address() as AddressInfo).port));
  });
  return {
    url: `https://localhost:${port}`,
    answerNext: (...answers) => void script.push(...answers),
    received,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
