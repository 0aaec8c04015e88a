import { open } from "../framework/shell";
import { signInPageUrl } from "../shell/constants";

// Opens the service's web page in the default browser; a failure is only logged.
export async function openSignInPage(): Promise<void> {
  try {
    await open(signInPageUrl);
  } catch (error) {
    console.error("Cannot open the sign-in page", error);
  }
}
