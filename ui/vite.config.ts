/// <reference types="vitest/config" />
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import license from "rollup-plugin-license";
import { defineConfig } from "vite";

// The packages that end up in the built page, with their licence texts, as JSON for the
// installation's notices file (tools/make_notices.py). The build of the program names
// the file; a build of the page alone keeps it among node_modules' caches.
const pageLicences =
  process.env.TOBRIN_PAGE_LICENCES ?? resolve(import.meta.dirname, "node_modules/.cache/tobrin/page-licences.json");

export default defineConfig({
  plugins: [
    react(),
    tailwindcss(),
    license({
      thirdParty: {
        multipleVersions: true,
        output: {
          file: pageLicences,
          template: (dependencies) =>
            JSON.stringify(
              dependencies.map(({ name, version, license, licenseText, noticeText }) => ({
                name,
                version,
                license,
                licenseText,
                noticeText,
              })),
              null,
              2,
            ) + "\n",
        },
      },
    }),
  ],
  // The desktop host serves the built files from its own scheme, so every asset
  // reference must stay relative to the page.
  base: "./",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The chunk both pages share is about 960 kB, some 770 kB of it the 26 catalogs,
    // compiled in on purpose (the page fetches nothing) and served from the program's
    // memory, so its size costs no download. Vite's 500 kB advice would print on every
    // build; this limit warns only when the chunk grows past what is known.
    chunkSizeWarningLimit: 1000,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        overlay: resolve(import.meta.dirname, "overlay.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    // A generous limit: rendering a whole view in jsdom takes seconds on a loaded
    // or two-core machine, and a test must not fail for the machine's speed.
    testTimeout: 30_000,
  },
});
