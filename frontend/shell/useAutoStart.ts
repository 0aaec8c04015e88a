import * as autostart from "../framework/autostart";

// Start at login. Each change asks first, so a second click never writes twice.
export function useAutoStart() {
  const isEnabled = () => autostart.isEnabled();
  const setAutoStart = async () => {
    if (!(await isEnabled())) await autostart.enable();
  };
  const removeAutoStart = async () => {
    if (await isEnabled()) await autostart.disable();
  };
  return { isEnabled, setAutoStart, removeAutoStart };
}
