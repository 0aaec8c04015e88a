import { addToAccounts, setAccount } from "./accountStore";
import { accountRecord, loggableBody, postSignIn, signedInUser, type SignInRequest } from "./signInRequest";

// Signs in and stores the account (record, re-login password, place in "accounts"); it is
// not made current here. Answers the service's user name, or null when the service refuses
// the credentials (logged). Rejects when the request or storing fails.
export async function signInAndStore(request: SignInRequest): Promise<string | null> {
  const answer = await postSignIn(request);
  if (answer.status !== 200) {
    console.error("Error: login does not return 200", loggableBody(answer.data));
    return null;
  }
  const user = signedInUser(answer.data);
  await setAccount({ username: user.username, account: accountRecord(user, request.password) });
  await addToAccounts({ username: user.username });
  return user.username;
}
