import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { CONDITION_TIMEOUT_MS } from "./framework/testing/waits";

// Vitest runs without globals, so Testing Library can't register its own cleanup.
afterEach(() => cleanup());
// findBy* and waitFor wait for their condition as long as the other waits do.
configure({ asyncUtilTimeout: CONDITION_TIMEOUT_MS });
