import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The web site the page names (the registration page): the build's apex domain, as the launcher's
// API uses it. The build passes it in TAMSEL_APEX_DOMAIN; a bare `vite build` gets the production one.
declare const process: { env: Record<string, string | undefined> };
const apex = process.env.TAMSEL_APEX_DOMAIN || "tamsel.dev";
if (!/^[a-z0-9.-]+$/.test(apex)) throw new Error(`TAMSEL_APEX_DOMAIN is not a host name: ${apex}`);

// The development server (`vite`, started by `./dev run --dev` for a devnet launcher's development
// mode) serves the page as the shell does: on the loopback address, port 1420, with the page's policy
// as its header and the policy's nonce on every script and style element it writes or injects. Both
// come from the launcher's own build (page-dev-server-env); a server started without them is a
// plain browser preview.
const pagePolicy = process.env.TAMSEL_PAGE_POLICY;
const pageNonce = process.env.TAMSEL_PAGE_NONCE;
if ((pagePolicy === undefined) !== (pageNonce === undefined)) {
  throw new Error("TAMSEL_PAGE_POLICY and TAMSEL_PAGE_NONCE go together");
}
if (pageNonce !== undefined && !/^[A-Za-z0-9+/_-]+={0,2}$/.test(pageNonce)) {
  throw new Error("TAMSEL_PAGE_NONCE is not a nonce value");
}
if (pagePolicy !== undefined && !pagePolicy.includes(`'nonce-${pageNonce}'`)) {
  throw new Error("TAMSEL_PAGE_POLICY does not admit TAMSEL_PAGE_NONCE");
}

// The shell serves the page under a content security policy that admits no inline script or style,
// and embeds exactly the files written here: one module script, one style sheet and the images of
// public/assets, copied under their own names. The output folder is left to the command line
// (`vite build --outDir <dir> --emptyOutDir`), so each build folder gets its own copy.
export default defineConfig(({ command }) => ({
  base: "/",
  plugins: [react()],
  define: {
    __TAMSEL_SITE_ORIGIN__: JSON.stringify(`https://${apex}`),
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    headers: pagePolicy === undefined ? {} : { "Content-Security-Policy": pagePolicy },
  },
  // The built page holds no nonce: the shell sends a fresh one with every load.
  html: command === "serve" && pageNonce !== undefined ? { cspNonce: pageNonce } : {},
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // No data: URLs and no module-preload polyfill: both would put code or data inline.
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    sourcemap: false,
    rolldownOptions: {
      output: {
        // One chunk: dynamic imports are bundled in, so the page is exactly one script.
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
}));
