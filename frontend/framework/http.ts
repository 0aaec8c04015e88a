import { invokeService } from "./invoke";

// The host's HTTP service ("plugin:http|…"): requests leave through the host, not
// the web view, and only to https addresses. Failures reject with the host's text:
// "url not allowed on the configured scope: …" or "Network Error: …".

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE" | "HEAD" | "OPTIONS" | "MOVE" | "COPY";

// The one body kind the host sends: the payload as compact JSON text.
export interface JsonBody {
  type: "Json";
  payload: unknown;
}

export interface HttpOptions {
  method: HttpMethod;
  url: string;
  headers?: Record<string, string>;
  body?: JsonBody;
  // The answer's body always comes back as text.
  responseType?: "text";
}

export interface HttpResponse {
  // The address that answered, after redirects.
  url: string;
  status: number;
  // The reason phrase of the status line as the server sent it; "" when it sent none.
  statusText: string;
  // Header names in lower case; a repeated field reads as its values joined by ", ".
  headers: Record<string, string>;
  rawHeaders: Record<string, string[]>;
  data: string;
}

export type HttpClient = number;

export const jsonBody = (payload: unknown): JsonBody => ({ type: "Json", payload });

// A client follows at most 9 redirects in a row and lives until it is dropped.
export const createClient = () => invokeService<HttpClient>("http", "createClient");

export const request = (client: HttpClient, options: HttpOptions) =>
  invokeService<HttpResponse>("http", "httpRequest", { client, options: { ...options, responseType: "text" } });

export const dropClient = (client: HttpClient) => invokeService<null>("http", "dropClient", { client });

// One request on a client of its own, released when the answer or the failure has come,
// so calls never share a connection.
export async function requestOnce(options: HttpOptions): Promise<HttpResponse> {
  const client = await createClient();
  try {
    return await request(client, options);
  } finally {
    // The client is gone either way; a failed release must not hide the request's outcome.
    await dropClient(client).catch(() => undefined);
  }
}
