// @vitest-environment jsdom
// The shell's injected link-opener script on its own: which clicks on links it takes from the page
// and hands to the opener, and which it leaves alone.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

// jsdom's URL stands in for Node's here, so the file is named by folder.
const source = readFileSync(
  resolve(import.meta.dirname, "../../../src/shell/scripts/link_opener.js"),
  "utf8",
);

type Invoked = { cmd: string; args: unknown };
const invoked: Invoked[] = [];
// Whether the click reached the end of its road with its default action cancelled.
let cancelled: boolean | null = null;

beforeAll(() => {
  // The shell's bridge as the script finds it; the opener refuses every address, as its scope does
  // for all but two, and the script must swallow that refusal.
  Object.assign(window, {
    __TAMSEL_SHELL__: {
      invoke(cmd: string, args?: Record<string, unknown>) {
        invoked.push({ cmd, args });
        return Promise.reject(new Error("not allowed by the opener's scope"));
      },
    },
  });
  // Injected once per page, like the shell does.
  new Function(source)();
  // Last in line: notes what the script left of the default action, then keeps jsdom from
  // attempting a navigation it does not implement.
  window.addEventListener("click", (event) => {
    cancelled = event.defaultPrevented;
    event.preventDefault();
  });
});

afterEach(() => {
  invoked.length = 0;
  cancelled = null;
  document.body.innerHTML = "";
});

type Row = {
  what: string;
  href: string | null;
  target?: string;
  init?: MouseEventInit;
  /** The page's own handler on the link cancels the click first. */
  pageHandles?: boolean;
  /** Click the text inside the link rather than the link. */
  inner?: boolean;
  opened: string | null;
};

const rows: Row[] = [
  { what: "a new-window link", href: "https://t.me/velmora", target: "_blank", opened: "https://t.me/velmora" },
  { what: "the text inside a new-window link", href: "https://t.me/velmora", target: "_blank", inner: true, opened: "https://t.me/velmora" },
  { what: "a plain link", href: "https://t.me/velmora", opened: null },
  { what: "a same-window link", href: "https://t.me/velmora", target: "_self", opened: null },
  { what: "a plain link with Ctrl", href: "http://t.me/quillet", init: { ctrlKey: true }, opened: "http://t.me/quillet" },
  { what: "a plain link with Shift", href: "https://t.me/quillet", init: { shiftKey: true }, opened: "https://t.me/quillet" },
  { what: "a new-window link with Meta", href: "https://t.me/velmora", target: "_blank", init: { metaKey: true }, opened: null },
  { what: "a plain link with Meta and Ctrl", href: "https://t.me/velmora", init: { metaKey: true, ctrlKey: true }, opened: null },
  { what: "a new-window link with Alt", href: "https://t.me/velmora", target: "_blank", init: { altKey: true }, opened: null },
  { what: "a new-window link, middle button", href: "https://t.me/velmora", target: "_blank", init: { button: 1 }, opened: null },
  { what: "a new-window link the page handled", href: "https://t.me/velmora", target: "_blank", pageHandles: true, opened: null },
  { what: "a plain link with Shift the page handled", href: "https://t.me/velmora", init: { shiftKey: true }, pageHandles: true, opened: null },
  { what: "a new-window mail link", href: "mailto:team@example.org", target: "_blank", opened: "mailto:team@example.org" },
  { what: "a plain mail link with Shift", href: "mailto:team@example.org", init: { shiftKey: true }, opened: "mailto:team@example.org" },
  { what: "a new-window phone link", href: "tel:+79001234567", target: "_blank", opened: "tel:+79001234567" },
  { what: "a plain phone link", href: "tel:+79001234567", opened: null },
  { what: "a new-window file link", href: "file:///etc/hostname", target: "_blank", opened: null },
  { what: "a new-window script link", href: "javascript:void(0)", target: "_blank", opened: null },
  { what: "a new-window anchor without an address", href: null, target: "_blank", opened: null },
];

describe("the injected link opener", () => {
  it.each(rows)("$what", ({ href, target, init, pageHandles, inner, opened }) => {
    const link = document.createElement("a");
    if (href !== null) link.setAttribute("href", href);
    if (target !== undefined) link.target = target;
    const label = document.createElement("span");
    label.textContent = "ссылка";
    link.append(label);
    document.body.append(link);
    let pageSaw = false;
    link.addEventListener("click", (event) => {
      pageSaw = true;
      if (pageHandles) event.preventDefault();
    });

    const click = new MouseEvent("click", { bubbles: true, cancelable: true, composed: true, ...init });
    (inner ? label : link).dispatchEvent(click);

    expect(pageSaw).toBe(true);
    expect(invoked).toEqual(opened === null ? [] : [{ cmd: "plugin:opener|open_url", args: { url: opened } }]);
    // A click taken over loses its default action; one left alone keeps whatever the page chose.
    expect(cancelled).toBe(opened !== null || pageHandles === true);
  });
});
