import { apiBaseUrl } from "../shell/constants";

// The service's own host, which also serves the account pictures ("" when the page was built
// without an API address, as in component tests).
const serviceOrigin = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]+/i.exec(apiBaseUrl ?? "")?.[0] ?? "";

// The account list's picture of a login name: the avatar address, then the login name and
// ".png" (encoded, so any login name stays one path segment).
export function avatarUrl(login: string): string {
  return `${serviceOrigin}/avatars/${encodeURIComponent(login)}.png`;
}
