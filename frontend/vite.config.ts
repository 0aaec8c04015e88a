import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// One module script and one style sheet under /assets, as the host's asset table expects.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: {
    outDir: process.env.QS_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    globals: false,
    setupFiles: ["./test-setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "dist/**"],
    // Many tests talk to the real host, the keyring and the local cloud; on a busy machine that
    // takes many times longer than on a quiet one. Tests wait for conditions, and these limits
    // only stop a test that hangs.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
