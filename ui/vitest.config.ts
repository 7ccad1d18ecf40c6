import { defineConfig } from "vitest/config";

// The logic of the page, without a browser: a scripted bridge stands in for the shell.
export default defineConfig({
  test: {
    include: ["test/unit/**/*.test.ts"],
    environment: "node",
  },
});
