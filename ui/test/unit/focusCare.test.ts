// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { careForFocus } from "../../src/ui/focusCare";

/** The browser's own rule, which jsdom does not apply: a disabled focused element loses the focus. */
function disable(button: HTMLButtonElement) {
  button.blur();
  button.disabled = true;
}

/** Lets the mutation observer see what changed. */
const observed = () => new Promise<void>((done) => setTimeout(done, 0));

describe("the page's focus care", () => {
  let undo: () => void;
  let save: HTMLButtonElement;
  let other: HTMLButtonElement;

  beforeEach(() => {
    document.body.innerHTML = `<button id="save">Сохранить</button><button id="other">Назад</button>`;
    save = document.getElementById("save") as HTMLButtonElement;
    other = document.getElementById("other") as HTMLButtonElement;
    undo = careForFocus(document);
  });
  afterEach(() => {
    undo();
    document.body.innerHTML = "";
  });

  it("gives the focus back to a button that disabled itself while it ran", async () => {
    save.focus();
    disable(save);
    await observed();
    expect(document.activeElement).toBe(document.body);
    save.disabled = false;
    await observed();
    expect(document.activeElement).toBe(save);
  });

  it("takes nothing from where the player has put the focus meanwhile", async () => {
    save.focus();
    disable(save);
    await observed();
    other.focus();
    save.disabled = false;
    await observed();
    expect(document.activeElement).toBe(other);
  });

  it("gives nothing to a button that was not focused or is gone", async () => {
    other.focus();
    save.disabled = true;
    other.blur();
    await observed();
    save.disabled = false;
    await observed();
    expect(document.activeElement).toBe(document.body);

    save.focus();
    disable(save);
    await observed();
    save.remove();
    save.disabled = false;
    await observed();
    expect(document.activeElement).toBe(document.body);
  });

  it("marks keyboard input from a key until the next press of a pointer", () => {
    const root = document.documentElement;
    expect(root.classList.contains("keyboard-input")).toBe(false);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab" }));
    expect(root.classList.contains("keyboard-input")).toBe(true);
    document.dispatchEvent(new Event("pointerdown"));
    expect(root.classList.contains("keyboard-input")).toBe(false);
  });
});
