import { Eye, EyeOff } from "lucide-react";
import type { FormEvent } from "react";
import { Button, type ButtonVariant } from "../shell/ui/button";
import { Input } from "../shell/ui/input";

export interface Credentials {
  login: string;
  password: string;
  revealed: boolean;
}

export const emptyCredentials: Credentials = { login: "", password: "", revealed: false };

interface CredentialsFormProps {
  values: Credentials;
  // Gets an update of the current values, so that quick keystrokes are not lost.
  onChange(update: (values: Credentials) => Credentials): void;
  // The host's platform name as far as it is known; the reveal button is not offered on "win32".
  platformName: string;
  submitLabel: string;
  submitVariant?: ButtonVariant;
  onSubmit(values: Credentials): void;
}

// The login and password fields of the sign-in page and the add-account form. Submitting
// (the button or Enter) never reloads the page.
export function CredentialsForm({ values, onChange, platformName, submitLabel, submitVariant, onSubmit }: CredentialsFormProps) {
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    onSubmit(values);
  };
  const RevealIcon = values.revealed ? EyeOff : Eye;

  return (
    <form className="grid w-full gap-3" onSubmit={submit}>
      <Input
        placeholder="Username"
        autoComplete="username"
        value={values.login}
        onChange={({ target: { value: login } }) => onChange((v) => ({ ...v, login }))}
      />
      <div className="relative">
        <Input
          type={values.revealed ? "text" : "password"}
          placeholder="Password"
          autoComplete="current-password"
          className={platformName !== "win32" ? "pr-10" : undefined}
          value={values.password}
          onChange={({ target: { value: password } }) => onChange((v) => ({ ...v, password }))}
        />
        {platformName !== "win32" && (
          <button
            type="button"
            className="absolute inset-y-0 right-0 flex items-center px-3 text-muted-foreground hover:text-foreground"
            aria-label={values.revealed ? "Hide password" : "Show password"}
            aria-pressed={values.revealed}
            onClick={() => onChange((v) => ({ ...v, revealed: !v.revealed }))}
          >
            <RevealIcon className="h-5 w-5" aria-hidden data-icon={values.revealed ? "eye-off" : "eye"} />
          </button>
        )}
      </div>
      <Button type="submit" variant={submitVariant} className="w-full">
        {submitLabel}
      </Button>
    </form>
  );
}
