import type { RootOptions } from "react-dom/client";

/**
 * The page root's options. An error that a boundary catches is reported by that boundary alone:
 * React would otherwise log each one whole, its message included, and a message may hold player
 * data.
 */
export const ROOT_OPTIONS: RootOptions = {
  onCaughtError: () => undefined,
};
