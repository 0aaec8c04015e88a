import { useAtom, useSetAtom } from "jotai";
import { toast } from "sonner";
import { showScreen } from "../shell/atoms";
import { usePlatformName } from "../shell/platformName";
import { addAccountCredentials } from "./addAccountCredentials";
import { CredentialsForm } from "./CredentialsForm";
import { signInRequest } from "./signInRequest";
import { useAddAccount } from "./useAddAccount";

// The main screen's "account" tab: signs one more account in without making it current.
export function AddAccountForm() {
  const platformName = usePlatformName();
  const [values, setValues] = useAtom(addAccountCredentials);
  const showTab = useSetAtom(showScreen);
  const { addAccount } = useAddAccount();

  const submit = async (login: string, password: string) => {
    if (!(await addAccount(signInRequest(login, password, platformName)))) return;
    // The login stays for next time; the password has done its work (the keyring holds it)
    // and leaves the screen: kept, anyone at the screen could show it with the reveal button.
    setValues((current) => ({ ...current, password: "" }));
    showTab("dash");
    toast.success("Account added successfully");
  };

  return (
    <div className="mx-auto w-11/12 max-w-md">
      <CredentialsForm
        values={values}
        onChange={setValues}
        platformName={platformName}
        submitLabel="Add Account"
        onSubmit={({ login, password }) => void submit(login, password)}
      />
    </div>
  );
}
