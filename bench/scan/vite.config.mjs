// Bundles scan.ts with the page modules it uses into one script for Node
// (run from frontend/, whose node_modules hold Vite). No imports: this file sits
// outside the front end's package.
export default {
  configFile: false,
  logLevel: "warn",
  build: {
    ssr: true,
    target: "node20",
    emptyOutDir: true,
    rollupOptions: { input: new URL("./scan.ts", import.meta.url).pathname, output: { entryFileNames: "scan.js" } },
  },
};
