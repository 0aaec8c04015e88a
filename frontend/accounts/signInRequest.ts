import { apiBaseUrl } from "../shell/constants";
import type { AccountRecord } from "./accountStore";
import { restRequest, type RestAnswer } from "./restRequest";

// The body of POST /auth/login. The login goes under `email` when it looks like an
// e-mail address, else under `username`.
export type SignInRequest = ({ username: string } | { email: string }) & {
  password: string;
  token_name: string;
};

// The part of a successful sign-in answer the accounts keep.
export interface SignedInUser {
  username: string;
  access_token: string;
  avatar: string;
  display_name: string;
}

const EMAIL_PATTERN =
  /^(([^<>()[\]\\.,;:\s@"]+(\.[^<>()[\]\\.,;:\s@"]+)*)|.(".+"))@((\[[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\])|(([a-zA-Z\-0-9]+\.)+[a-zA-Z]{2,}))$/;

export function isEmailLogin(login: unknown): boolean {
  return EMAIL_PATTERN.test(String(login).toLowerCase());
}

// The service lists an account's tokens by this name: the platform, then the login's
// ASCII letters, all lower case ("linux" + "Backup_User-42" gives "linuxbackupuser").
export function tokenName(platformName: string, login: string): string {
  return `${platformName}${login.replace(/[^A-Za-z]/g, "")}`.toLowerCase();
}

// The request of the sign-in page and the add-account form: the login and password as typed.
export function signInRequest(login: string, password: string, platformName: string): SignInRequest {
  const field = isEmailLogin(login) ? { email: login } : { username: login };
  return { ...field, password, token_name: tokenName(platformName, login) };
}

// Rejects only when the request itself fails (transport, a 2xx body that is not JSON).
export function postSignIn(request: SignInRequest): Promise<RestAnswer> {
  return restRequest({ method: "POST", url: `${apiBaseUrl}/auth/login`, body: { ...request } });
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

// The `user` of a 200 answer; throws when the answer does not carry one we can store.
export function signedInUser(data: unknown): SignedInUser {
  const user = (data as { user?: Partial<Record<keyof SignedInUser, unknown>> } | null)?.user;
  if (!user || !isText(user.username) || user.username === "" || !isText(user.access_token))
    throw new Error("The sign-in answer holds no user with a user name and an access token.");
  return {
    username: user.username,
    access_token: user.access_token,
    avatar: isText(user.avatar) ? user.avatar : "",
    display_name: isText(user.display_name) ? user.display_name : "",
  };
}

// The account as stored: keyed by the service's user name, whatever was typed to sign in.
// The password goes to the credential storage through the account store, never to the file.
export function accountRecord(user: SignedInUser, password: string): AccountRecord {
  return {
    loginName: user.username,
    login: user.username,
    access_token: user.access_token,
    avatar: user.avatar,
    display_name: user.display_name,
    appPassword: password,
  };
}

const SECRET_FIELDS = new Set(["access_token", "password"]);

// An answer's body as it may go to the console: any token or password in it is masked
// (a refused sign-in may still carry a user with a token, as a 201 does).
export function loggableBody(data: unknown): unknown {
  if (Array.isArray(data)) return data.map(loggableBody);
  if (data === null || typeof data !== "object") return data;
  return Object.fromEntries(
    Object.entries(data).map(([key, value]) => [key, SECRET_FIELDS.has(key) ? "[hidden]" : loggableBody(value)]),
  );
}
