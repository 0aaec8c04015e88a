// Bundles startup.ts with the page modules it uses into one script for Node
// (run from frontend/, whose node_modules hold Vite). No imports: this file sits
// outside the front end's package.
export default {
  configFile: false,
  logLevel: "warn",
  // The page's packages go into the bundle: the script runs outside frontend/.
  ssr: { noExternal: true },
  build: {
    ssr: true,
    target: "node20",
    emptyOutDir: true,
    rollupOptions: {
      input: new URL("./startup.ts", import.meta.url).pathname,
      output: { entryFileNames: "startup.js" },
      // swr's "use client" marks mean nothing outside a browser bundle.
      onwarn: (warning, warn) => warning.code === "MODULE_LEVEL_DIRECTIVE" || warn(warning),
    },
  },
};
