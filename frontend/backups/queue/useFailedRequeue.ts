import useSWRMutation from "swr/mutation";
import { requeueFailed } from "./requeueFailed";

// The failed-row requeue as the keyed mutation "check_failed".
export function useFailedRequeue({ user }: { user: string }) {
  const { trigger: checkFailed } = useSWRMutation("check_failed", () => requeueFailed(user));
  return { checkFailed };
}
