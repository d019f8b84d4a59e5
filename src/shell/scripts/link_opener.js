// @ts-check
// Takes over primary-button clicks on links with target "_blank" (or with Ctrl or Shift held)
// to http:, https:, mailto: and tel: addresses and hands them to the link opener; a refusal is
// ignored. Injected after the bridge, at document start in the top frame.
(() => {
  'use strict';
  const shell = /** @type {{ __TAMSEL_SHELL__?: { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> } }} */ (
    /** @type {unknown} */ (window)
  ).__TAMSEL_SHELL__;
  if (!shell) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    /** @type {HTMLAnchorElement | null} */
    let link = null;
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement && node.hasAttribute('href')) {
        link = node;
        break;
      }
    }
    if (link === null) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    if (!schemes.includes(link.protocol)) return;
    event.preventDefault();
    shell.invoke('plugin:opener|open_url', { url: link.href }).catch(() => {});
  });
})();
