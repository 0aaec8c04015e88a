import { useKeyedMutation } from "../../shell/useKeyedMutation";
import { requeueFailed } from "./requeueFailed";

// The failed-row requeue as the keyed mutation "check_failed".
export function useFailedRequeue({ user }: { user: string }) {
  const { trigger: checkFailed } = useKeyedMutation("check_failed", () => requeueFailed(user));
  return { checkFailed };
}
