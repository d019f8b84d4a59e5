import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The web site the page names (the registration page): the build's apex domain, as the launcher's
// API uses it. The build passes it in TAMSEL_APEX_DOMAIN; a bare `vite build` gets the production one.
declare const process: { env: Record<string, string | undefined> };
const apex = process.env.TAMSEL_APEX_DOMAIN || "tamsel.dev";
if (!/^[a-z0-9.-]+$/.test(apex)) throw new Error(`TAMSEL_APEX_DOMAIN is not a host name: ${apex}`);

// The shell serves the page under a content security policy that admits no inline script or style,
// and embeds exactly the files written here: one module script, one style sheet and the images of
// public/assets, copied under their own names. The output folder is left to the command line
// (`vite build --outDir <dir> --emptyOutDir`), so each build folder gets its own copy.
export default defineConfig({
  base: "/",
  plugins: [react()],
  define: {
    __TAMSEL_SITE_ORIGIN__: JSON.stringify(`https://${apex}`),
  },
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
});
