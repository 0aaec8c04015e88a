import { platform } from "../../framework/os";

let answer: Promise<string> | null = null;

// The host's platform name, asked for once: it cannot change while the page runs, and
// uploads and watch events would otherwise ask again for every file. A failed question
// is asked again next time.
export function hostPlatform(): Promise<string> {
  answer ??= platform().catch((error: unknown) => {
    answer = null;
    throw error;
  });
  return answer;
}
