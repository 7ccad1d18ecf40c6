import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The shell embeds exactly index.html, index.js and index.css (ui.gresource.xml lists them), so
// the names carry no hashes and nothing is split into further chunks or files.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    modulePreload: false,
    cssCodeSplit: false,
    // Anything an import pulls in (the logo, say) rides inside the script or style sheet.
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    rollupOptions: {
      output: {
        entryFileNames: "index.js",
        assetFileNames: "index[extname]",
        inlineDynamicImports: true,
      },
    },
  },
});
