/**
 * Two rules of the page's focus that no single component can keep, set up once for the document.
 *
 * - The focus ring is for keyboard focus. The browser also draws it where a script moves the focus
 *   (to a page's heading, to the Play button) before any key was pressed or after a mouse click; a
 *   class on the root, "keyboard-input" from a key until the next press of the mouse, touch or
 *   pen, lets the style sheet draw it only while the keyboard is in use.
 * - A button that disables itself while its command runs loses the focus to the document, so the
 *   next Tab would start again at the title bar. Once it is usable again it gets the focus back,
 *   unless the player has put the focus somewhere else meanwhile.
 *
 * Returns what undoes both.
 */
export function careForFocus(doc: Document): () => void {
  const root = doc.documentElement;
  const onPointer = () => root.classList.remove("keyboard-input");
  const onKey = () => root.classList.add("keyboard-input");

  // The element that last took the focus, and the one that lost it by being disabled.
  let focused: Element | null = null;
  let lost: HTMLElement | null = null;
  const focusIsNowhere = () => doc.activeElement === null || doc.activeElement === doc.body;
  const onFocusIn = (event: FocusEvent) => {
    focused = event.target instanceof Element ? event.target : null;
    lost = null;
  };
  const observer = new MutationObserver((records) => {
    for (const { target } of records) {
      if (!(target instanceof HTMLElement)) continue;
      if (target.matches(":disabled")) {
        if (target === focused && (focusIsNowhere() || doc.activeElement === target)) lost = target;
      } else if (target === lost) {
        lost = null;
        if (target.isConnected && focusIsNowhere()) target.focus({ preventScroll: true });
      }
    }
  });

  doc.addEventListener("pointerdown", onPointer, true);
  doc.addEventListener("keydown", onKey, true);
  doc.addEventListener("focus", onFocusIn, true);
  observer.observe(doc, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
  return () => {
    doc.removeEventListener("pointerdown", onPointer, true);
    doc.removeEventListener("keydown", onKey, true);
    doc.removeEventListener("focus", onFocusIn, true);
    observer.disconnect();
    root.classList.remove("keyboard-input");
  };
}
