// @ts-check
// The page's bridge to the shell: defines the frozen window.__TAMSEL_SHELL__ (invoke, callback,
// run). The shell injects it at document start in the top frame only, before any page script,
// with a fresh secret for each page load in place of the marker below; every message carries
// it, and the shell refuses any message without it (a frame's, for one). The secret lives only
// in this closure.
(() => {
  'use strict';
  const secret = '@PAGE_SECRET@';
  /** @typedef {{ postMessage?: unknown }} Channel */
  const webkit = /** @type {{ webkit?: { messageHandlers?: Record<string, Channel | undefined> } }} */ (
    /** @type {unknown} */ (window)
  ).webkit;
  const channel = webkit && webkit.messageHandlers && webkit.messageHandlers.tamselBridge;
  if (!channel || typeof channel.postMessage !== 'function') return;
  // Everything the page's own scripts could later replace (JSON, the channel's postMessage) is
  // taken now, so a page that patches its globals cannot break its bridge.
  const post = /** @type {(message: string) => Promise<unknown>} */ (
    channel.postMessage.bind(channel)
  );
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  // A refusal names at most this much of a command name.
  const shownName = 64;
  /** @type {Map<number, (message: unknown) => void>} */
  const callbacks = new Map();
  let nextCallback = 1;
  /** @param {unknown} value */
  const text = (value) => {
    if (typeof value === 'string') return value;
    if (value !== null && typeof value === 'object' && 'message' in value &&
        typeof value.message === 'string') {
      return value.message;
    }
    return String(value);
  };
  /**
   * @param {string} cmd
   * @param {Record<string, unknown>} [args]
   * @returns {Promise<unknown>}
   */
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let message;
    try {
      message = stringify({ secret, cmd, args: args === undefined ? {} : args });
    } catch (error) {
      reject('invalid arguments for ' + String(cmd).slice(0, shownName) + ': ' + text(error));
      return;
    }
    let pending;
    try {
      pending = post(message);
    } catch (error) {
      reject(text(error));
      return;
    }
    pending.then((answer) => {
      /** @type {unknown} */
      let reply = null;
      try {
        reply = parse(String(answer));
      } catch {
        reply = null;
      }
      if (reply !== null && typeof reply === 'object' && 'err' in reply) {
        reject(String(reply.err));
      } else if (reply !== null && typeof reply === 'object' && 'ok' in reply) {
        resolve(reply.ok);
      } else {
        reject('invalid answer from the shell');
      }
    }, (error) => reject(text(error)));
  });
  /** @param {(message: unknown) => void} fn */
  const callback = (fn) => {
    if (typeof fn !== 'function') throw new TypeError('callback expects a function');
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };
  /**
   * @param {number} id
   * @param {unknown} message
   */
  const run = (id, message) => {
    const fn = callbacks.get(id);
    if (fn !== undefined) fn(message);
  };
  Object.defineProperty(window, '__TAMSEL_SHELL__', {
    value: Object.freeze({ invoke, callback, run }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
