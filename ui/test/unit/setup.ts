import { afterEach } from "vitest";

if (typeof document !== "undefined") {
  // Testing Library's waits (findBy…, waitFor) give up after 1 s unless told otherwise, a deadline
  // a busy CI machine running the native suites beside these can miss. Far above any real render,
  // and below the test's own guard, so a miss still names what it waited for.
  const { configure } = await import("@testing-library/react");
  configure({ asyncUtilTimeout: 30_000 });
}

// Testing Library unmounts after each test only when it sees test globals; this suite has none.
afterEach(async () => {
  if (typeof document !== "undefined") {
    const { cleanup } = await import("@testing-library/react");
    cleanup();
  }
});
