// @vitest-environment node
// The upload command on what is not a regular file, through the real stdio host.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { createServer, type Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startHost } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import { uploadFile } from "./uploadFile";

let root: string;
let sink: Server;
let url: string;
// A peer that takes whatever it is sent and never answers.
beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), "qs-upload-kinds-"));
  sink = createServer((socket) => socket.resume());
  await new Promise<void>((resolve) => sink.listen(0, "127.0.0.1", resolve));
  const address = sink.address();
  url = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}/api/v1/uploads-json`;
});
afterAll(async () => {
  rmSync(root, { recursive: true, force: true });
  await new Promise((resolve) => sink.close(resolve));
});

it("refuses a device, a named pipe and a socket, and the host still ends with its input", async () => {
  const zeros = join(root, "zeros");
  symlinkSync("/dev/zero", zeros);
  const pipe = join(root, "pipe");
  execFileSync("mkfifo", [pipe]);
  const socketPath = join(root, "socket");
  const local = createServer();
  await new Promise<void>((resolve) => local.listen(socketPath, resolve));

  const host = startHost();
  setTransport(host.transport);
  const upload = (localPath: string) =>
    uploadFile({ accessToken: "t", url, localPath, folder_id: 1, local_folder: root, platformName: "linux" });
  try {
    const inFlight = upload(zeros);
    // Input closed at once, with the upload of the device still running or just refused.
    const exited = host.stop();
    await expect(inFlight).rejects.toBe("Error opening file: not a regular file: it is a character device");
    expect(await exited).toBe(0);

    const next = startHost();
    setTransport(next.transport);
    await expect(upload(pipe)).rejects.toBe("Error opening file: not a regular file: it is a named pipe");
    await expect(upload(socketPath)).rejects.toBe("Error opening file: not a regular file: it is a socket");
    expect(await next.stop()).toBe(0);
  } finally {
    setTransport(null);
    await new Promise((resolve) => local.close(resolve));
  }
});
