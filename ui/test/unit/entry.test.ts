// @vitest-environment jsdom
import { expect, it } from "vitest";

it("stops with a clear error when the page has no root element", async () => {
  document.body.replaceChildren();
  await expect(import("../../src/main")).rejects.toThrow("Root element is missing");
  expect(document.body.childElementCount).toBe(0);
});
