import { jsonBody, requestOnce, type HttpMethod } from "../framework/http";

// The request form every call to the service's REST API uses (sign-in included).

export interface RestRequest {
  method: HttpMethod;
  url: string;
  // Sent as "Authorization: Bearer …" when given; sign-in goes without.
  accessToken?: string;
  body?: Record<string, unknown>;
}

export interface RestAnswer {
  status: number;
  data: unknown;
}

// A 2xx body must be JSON (empty reads as {}); other answers may be plain text,
// which callers get as it is.
function readBody(status: number, text: string): unknown {
  if (status >= 200 && status <= 299) return text === "" ? {} : JSON.parse(text);
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// Answers the status and the body; rejects on a transport failure (the host's text) or a
// 2xx body that is not JSON (a SyntaxError).
export async function restRequest({ method, url, accessToken, body }: RestRequest): Promise<RestAnswer> {
  const headers: Record<string, string> = { "Content-Type": "application/json", Accept: "application/json" };
  if (accessToken !== undefined) headers.Authorization = `Bearer ${accessToken}`;
  const response = await requestOnce({ method, url, headers, ...(body !== undefined && { body: jsonBody(body) }) });
  return { status: response.status, data: readBody(response.status, response.data) };
}
