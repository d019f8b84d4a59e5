import { afterEach } from "vitest";

// Testing Library unmounts after each test only when it sees test globals; this suite has none.
afterEach(async () => {
  if (typeof document !== "undefined") {
    const { cleanup } = await import("@testing-library/react");
    cleanup();
  }
});
