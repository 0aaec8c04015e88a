import { useState } from "react";
import authorizeBg from "../assets/authorize-bg.jpg";
import qsLogo from "../assets/qs-logo.png";
import security from "../assets/security.png";
import { PlatformNameProvider, usePlatformName } from "../shell/platformName";
import { CredentialsForm, emptyCredentials, type Credentials } from "./CredentialsForm";
import { signInRequest } from "./signInRequest";
import { useSignIn } from "./useSignIn";

function SignInForm() {
  const platformName = usePlatformName();
  const [values, setValues] = useState<Credentials>(emptyCredentials);
  const { signIn } = useSignIn();
  return (
    <CredentialsForm
      values={values}
      onChange={setValues}
      platformName={platformName}
      submitLabel="Sign in"
      submitVariant="brand"
      onSubmit={({ login, password }) => void signIn(signInRequest(login, password, platformName))}
    />
  );
}

// Shown by the shell while no account is current. The platform is asked for when the page
// first shows; the background is always pale, so the texts keep a dark colour in either theme.
// The shell's scroll area keeps 2rem free below its content (and has a 1px top border): the
// background reaches over that space, so the page fills the window without scrolling.
export function LoginPage() {
  return (
    <PlatformNameProvider>
      <div
        className="-mb-8 flex min-h-[calc(100vh-1px)] items-center justify-center bg-cover bg-center px-4 text-slate-900"
        style={{ backgroundImage: `url(${authorizeBg})` }}
        data-testid="sign-in-page"
      >
        <div className="flex w-full max-w-md flex-col items-center gap-6">
          <img src={security} alt="security" className="h-20" />
          <img src={qsLogo} alt="logo" className="h-12" />
          <h1 className="text-2xl font-semibold tracking-tight">Authorize app</h1>
          <SignInForm />
        </div>
      </div>
    </PlatformNameProvider>
  );
}
