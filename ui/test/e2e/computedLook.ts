// Reads a table of look values against the browser's computed styles.
//
// A table maps a selector to the values its elements must compute, each written as a designer
// states it ("#080d17e6", "0 22px", ".18em", "clamp(24px, 4vw, 48px)"). The browser turns both
// sides into its own form: the expected text is set on the element itself for an instant (so ems,
// percentages and window units resolve where the element stands) and read back, then taken off
// again. A few values are no single CSS text and are written as rules:
//   "≥190px"          at least this much (a minimum the content may exceed)
//   "fully rounded"   every corner's radius at least half the box's shorter side
// Three readings are not CSS properties:
//   "--name"          a custom property, compared as the colour it gives
//   "keyframes"       the transforms of the element's running animation, first to last
//   "transition of P" how long a change of property P takes (its entry in transition-duration)
// A selector may end in "::before" or "::after"; its values are resolved on the element itself.
import type { Page } from "playwright-core";

export type Values = Readonly<Record<string, string>>;
export type Table = Readonly<Record<string, Values>>;

/**
 * The differences between `table` and what the page's elements compute, one line each, once the
 * transitions under way have ended (a value on its way shows neither end).
 */
export function tableMismatches(page: Page, table: Table): Promise<string[]> {
  return page.evaluate(async (table) => {
    const moving = document.getAnimations().filter((animation) => animation instanceof CSSTransition);
    // A transition cut short by the next change ends too, so its promise's refusal is no fault.
    await Promise.all(moving.map((animation) => animation.finished.catch(() => undefined)));
    const problems: string[] = [];

    type Styled = Element & ElementCSSInlineStyle;

    // Sets `value` on the element's own style over everything else, reads what it computes to,
    // and takes it off again. A transition would show the old value for a while, so none runs.
    // Null when the browser refuses the text.
    const resolve = (el: Styled, property: string, value: string, read: (style: CSSStyleDeclaration) => string) => {
      const own = el.style;
      const saved = (name: string) => [own.getPropertyValue(name), own.getPropertyPriority(name)] as const;
      const put = (name: string, [text, priority]: readonly [string, string]) => {
        if (text === "") own.removeProperty(name);
        else own.setProperty(name, text, priority);
      };
      const before = saved(property);
      const transition = saved("transition");
      const still = !property.startsWith("transition");
      if (still) own.setProperty("transition", "none", "important");
      // A refused text leaves the property as it was, so it starts out empty.
      own.removeProperty(property);
      own.setProperty(property, value, "important");
      const accepted = own.getPropertyValue(property) !== "";
      const result = read(getComputedStyle(el));
      put(property, before);
      // The old value comes back while transitions are still off.
      read(getComputedStyle(el));
      if (still) put("transition", transition);
      return accepted ? result : null;
    };

    const pixels = (text: string) => Number.parseFloat(text);

    const check = (el: Styled, where: string, pseudo: string | null, property: string, want: string) => {
      const style = getComputedStyle(el, pseudo);
      const report = (got: string, wanted = want) => {
        problems.push(`${where} ${property}: ${got}, but the look gives ${wanted}`);
      };

      if (property === "keyframes") {
        const got = el
          .getAnimations()
          .flatMap((animation) => (animation.effect as KeyframeEffect | null)?.getKeyframes() ?? [])
          .map((frame) => String(frame.transform));
        // Each frame as the matrix it gives this element, so that equal moves written apart agree.
        const matrices = (frames: string[]) =>
          frames.map((frame) => resolve(el, "transform", frame, (s) => s.transform) ?? `${frame}?`).join(" → ");
        if (matrices(got) !== matrices(want.split(" → "))) report(got.join(" → ") || "no animation");
        return;
      }

      if (property.startsWith("transition of ")) {
        const changed = property.slice("transition of ".length);
        const names = style.transitionProperty.split(", ");
        const durations = style.transitionDuration.split(", ");
        const index = names.includes(changed) ? names.indexOf(changed) : names.indexOf("all");
        const got = index < 0 ? "none" : durations[index % durations.length]!;
        const wanted = resolve(el, "transition-duration", want, (s) => s.transitionDuration);
        if (got !== wanted) report(got, wanted === null || wanted === want ? want : `${want} (${wanted})`);
        return;
      }

      if (property.startsWith("--")) {
        if (style.getPropertyValue(property).trim() === "") {
          report("not set");
          return;
        }
        const colour = (text: string) => resolve(el, "color", text, (s) => s.color);
        const got = colour(`var(${property})`)!;
        const wanted = colour(want);
        if (wanted === null) {
          report(got, `${want}, which is no colour`);
          return;
        }
        if (got !== wanted) report(got, `${want} (${wanted})`);
        return;
      }

      const got = style.getPropertyValue(property);
      if (got === "") {
        report("nothing", `${want}: the browser computes no such property`);
        return;
      }

      if (want === "fully rounded") {
        const box = el.getBoundingClientRect();
        const half = Math.min(box.width, box.height) / 2;
        const corners = ["top-left", "top-right", "bottom-right", "bottom-left"].map((corner) =>
          style.getPropertyValue(`border-${corner}-radius`),
        );
        const round = corners.every((radius) =>
          radius.endsWith("%") ? pixels(radius) >= 50 : pixels(radius) >= half - 0.5,
        );
        if (!round) report(`${got} on a ${box.width}×${box.height} box`);
        return;
      }

      const least = want.startsWith("≥");
      const text = least ? want.slice(1) : want;
      const wanted = resolve(el, property, text, (s) => s.getPropertyValue(property));
      if (wanted === null) {
        report(got, `${want}, which the browser refuses for ${property}`);
        return;
      }
      const shown = wanted === text ? want : `${want} (${least ? "≥" : ""}${wanted})`;
      if (least ? !(pixels(got) >= pixels(wanted)) : got !== wanted) report(got, shown);
    };

    for (const [target, values] of Object.entries(table)) {
      const [selector, pseudo = null] = target.split(/(?=::)/);
      const elements = [...document.querySelectorAll<Styled>(selector!)];
      if (elements.length === 0) {
        problems.push(`${target}: no element on the screen`);
        continue;
      }
      elements.forEach((el, index) => {
        const where = elements.length > 1 ? `${target} (${index + 1} of ${elements.length})` : target;
        for (const [property, want] of Object.entries(values)) check(el, where, pseudo, property, want);
      });
    }
    return problems;
  }, table);
}

/**
 * The differences while the pointer rests on the first element of each key of `hover` (read, as
 * every table is, once the transitions it set off have run); the pointer then leaves for the
 * window's corner.
 */
export async function hoverMismatches(page: Page, hover: Readonly<Record<string, Table>>): Promise<string[]> {
  const problems: string[] = [];
  for (const [target, table] of Object.entries(hover)) {
    await page.locator(target).first().hover();
    problems.push(...(await tableMismatches(page, table)).map((line) => `over ${target}: ${line}`));
  }
  await page.mouse.move(0, 0);
  return problems;
}
