import { defineConfig } from "vitest/config";

// The built page in headless Chromium. One browser at a time: the machine's cores are shared.
export default defineConfig({
  test: {
    include: ["test/browser/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
