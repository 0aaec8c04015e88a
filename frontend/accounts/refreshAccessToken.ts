import { platform } from "../framework/os";
import { getAccount, getAccountPassword, getCurrentUser, updateAccount } from "./accountStore";
import { postSignIn, signedInUser, tokenName, type SignInRequest } from "./signInRequest";

// Signs the current account in again with its stored credential after the service stopped
// accepting its token. Answers the new token, false when the service refuses or the request
// fails, nothing when there is no account to renew. Never rejects: callers go on with their
// own failure handling either way, and nothing is shown to the user.
export async function refreshAccessToken(): Promise<string | false | undefined> {
  let username: string;
  let request: SignInRequest;
  try {
    const current = await getCurrentUser();
    if (!current) throw new Error("There is no current account to sign in again.");
    const record = await getAccount(current);
    if (!record) throw new Error(`Account with username ${current} does not exist.`);
    const password = await getAccountPassword(current);
    username = current;
    request = {
      username: record.login,
      password: password ?? "",
      token_name: tokenName(await platform(), record.login),
    };
  } catch (error) {
    console.error(error);
    return undefined;
  }

  try {
    const answer = await postSignIn(request);
    if (answer.status !== 200) {
      console.error("Cannot login with that creds");
      return false;
    }
    const { access_token } = signedInUser(answer.data);
    await updateAccount({ username, updatedAccount: { access_token } });
    return access_token;
  } catch (error) {
    console.error("An error occurs on login", error);
    return false;
  }
}
