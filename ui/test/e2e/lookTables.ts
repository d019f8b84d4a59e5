// The page's look, screen by screen: the measures and colours each element must compute, written
// out from the design (never from the style sheet), and read in the browser by computedLook.ts.
import type { Table } from "./computedLook";

// The palette as the design names it.
const PALETTE = {
  "--blue-950": "#061849",
  "--blue-900": "#082164",
  "--blue-800": "#0b2d89",
  "--blue-700": "#123eae",
  "--blue-500": "#4d75df",
  "--paper": "#f3f7ff",
  "--text": "#f3f7ff",
  "--muted": "#9fb5df",
  "--line": "#97b5ff38",
  "--line-strong": "#b0c7ff6b",
  "--positive": "#9bd6bd",
  "--danger": "#ff9da3",
} as const;
const p = PALETTE;

const SANS = '"Segoe UI Variable Text", "Segoe UI", sans-serif';
const MONO = "Consolas, monospace";
const ICON = (size: string) => ({ width: size, height: size });
/** The title bar's height, which the areas below it leave to it. */
const BELOW_TITLE_BAR = "calc(100vh - 58px)";

const PANEL = {
  "background-color": "#090f1ae0",
  border: "1px solid #ffffff1c",
  "box-shadow": "0 18px 46px #00000038",
};
const EYEBROW = {
  color: "#a9c2ff",
  "font-weight": "bold",
  "font-size": "9px",
  "text-transform": "uppercase",
  "font-family": MONO,
  "letter-spacing": ".18em",
};
const FIELD = {
  color: p["--text"],
  "background-color": "#02070ea3",
  border: "1px solid #ffffff24",
  "border-radius": "10px",
  padding: "11px 12px",
};
const FIELD_HOVER = { "border-color": "white" };
// Drawn by the page, not as the toolkit's widgets; a drop-down's right padding keeps the room of
// the page's own arrow (its 12 pixels, the 16-pixel chevron and 8 between it and the text).
const NUMBER_FIELD = { ...FIELD, appearance: "none" };
const DROP_DOWN = { ...NUMBER_FIELD, padding: "11px 36px 11px 12px" };
const BUTTON = {
  "text-transform": "uppercase",
  "font-size": "11px",
  "font-weight": "bold",
  "letter-spacing": ".04em",
  padding: "11px 16px",
};
const PRIMARY = { ...BUTTON, "background-color": "#eef4ff", color: "#101a29", "border-radius": "10px" };
const PRIMARY_HOVER = { "background-color": "#cad8ff" };
const SECONDARY = {
  ...BUTTON,
  "background-color": "transparent",
  color: p["--paper"],
  border: `1px solid ${p["--line-strong"]}`,
  "border-radius": "10px",
};
const SECONDARY_HOVER = { "border-color": p["--paper"], "background-color": "#f3f7ff0f" };
// No padding on the left.
const BACK = { ...BUTTON, padding: "11px 16px 11px 0", "background-color": "transparent", color: p["--muted"] };
const BADGE = {
  "font-size": "7px",
  "font-weight": "bold",
  "font-family": MONO,
  "text-transform": "uppercase",
  border: `1px solid ${p["--line-strong"]}`,
  "border-radius": "7px",
};
const MESSAGE = { "border-radius": "9px", "font-size": "10px", padding: "9px 11px" };
const ERROR_BOX = { ...MESSAGE, color: "#ffc1c5", "background-color": "#5c102659", border: "1px solid #ff9da380" };
const SUCCESS_BOX = { ...MESSAGE, color: "#bde8d2", "background-color": "#1246344d", border: "1px solid #9bd6bd80" };
const SIDE_PAGE_HEADING = { "font-size": "33px" };

/** The progress and status cards: their place, their icon box and their heading. */
const CARD = {
  width: "min(580px, 90%)",
  "margin-top": "min(10vh, 76px)",
};
const CARD_ICON = {
  ...ICON("64px"),
  "background-color": p["--paper"],
  color: p["--blue-950"],
  "border-radius": "16px",
};
const CARD_HEADING = { "font-size": "30px" };
const LOADING_BAR = {
  ".indeterminate": { width: "210px", height: "8px" },
  ".indeterminate span": {
    width: "28%",
    "animation-duration": "1.15s",
    "animation-timing-function": "steps(8)",
    "animation-iteration-count": "infinite",
    keyframes: "translateX(-110%) → translateX(370%)",
  },
};

// Values every screen has: the root's, the page box's and the buttons' defaults.
const PAGE: Table = {
  ":root": {
    ...PALETTE,
    color: "#f3f7ff",
    "background-color": "#071d56",
    "color-scheme": "dark",
    "font-synthesis-weight": "none",
    "font-synthesis-style": "none",
    "text-rendering": "geometricPrecision",
    "font-family": SANS,
  },
  "*": { "box-sizing": "border-box" },
  "html, body, #root": {
    width: "100vw",
    height: "100vh",
    "min-width": "860px",
    "min-height": "600px",
    margin: "0",
  },
  body: { overflow: "hidden" },
  "button, input": { "font-family": SANS },
  "button:enabled": { cursor: "pointer" },
  "button:disabled": { opacity: ".42", cursor: "not-allowed" },
  ".primary-button, .register-link": { "border-style": "none" },
};

// The title bar and the side bar around every signed-in screen.
const FRAME: Table = {
  ".app-shell": {
    width: "100vw",
    height: "100vh",
    // The gradient spans the shell; the cave image beneath it is centred and covers it.
    "background-image": [
      "linear-gradient(110deg, #050a14f0 0%, #07101ed6 46%, #050b16b8 100%)",
      'url("/assets/minecraft-cave-background.jpg")',
    ].join(", "),
    "background-position": "0% 0%, center",
    "background-size": "auto, cover",
  },
  ".app-shell::before": { "background-image": "linear-gradient(180deg, #050a1314, #050a1357)" },
  ".titlebar": {
    height: "58px",
    padding: "0 22px",
    "background-color": "#080d17e6",
    "border-bottom": "1px solid #ffffff17",
  },
  ".brand img": { width: "126px" },
  ".partner-entry": { color: "white", "border-radius": "7px", opacity: "1", "transition of opacity": ".18s" },
  ".partner-entry:first-of-type": ICON("34px"),
  ".partner-entry:last-of-type": ICON("36px"),
  ".velmora-logo": { ...ICON("26px"), "background-color": "white", "mask-image": 'url("/assets/velmora-mark.svg")' },
  ".quillet-logo": { ...ICON("33px"), "background-color": "white", "mask-image": 'url("/assets/quillet-logo.png")' },
  ".partner-cross": { color: "#7f8ca0", "font-size": "14px", "user-select": "none" },
  ".workspace": { "grid-template-columns": "238px 1fr", height: BELOW_TITLE_BAR },
  ".sidebar": {
    width: "238px",
    "background-color": "#080e18e0",
    "border-right": "1px solid #ffffff14",
    padding: "20px 14px 16px",
  },
  ".avatar": {
    ...ICON("38px"),
    "background-color": "#263b5b",
    "border-color": "#ffffff1f",
    "border-radius": "11px",
    "font-weight": "bold",
    "font-size": "14px",
    "font-family": MONO,
  },
  ".profile-card strong": { "font-size": "13px", "font-weight": "bold" },
  ".profile-card span": { "font-size": "9px", "text-transform": "uppercase", "font-family": MONO, color: p["--muted"] },
  ".nav-item": {
    width: "100%",
    "font-size": "12px",
    padding: "11px 10px",
    "border-radius": "9px",
  },
  ".nav-item:not(.active)": { color: p["--muted"] },
  ".nav-item svg": ICON("16px"),
  ".nav-item.active": { "background-color": "#ffffffeb", color: "#111b2b" },
  ".content": { padding: "clamp(24px, 4vw, 48px)", "overflow-y": "auto", width: "calc(100vw - 238px)" },
};

const FRAME_HOVER: Record<string, Table> = {
  ".partner-entry:first-of-type": {
    ".partner-entry:first-of-type": { opacity: ".82" },
    ".velmora-logo": { "background-color": "#bbb6df" },
  },
  ".partner-entry:last-of-type": {
    ".partner-entry:last-of-type": { opacity: ".82" },
    ".quillet-logo": { "background-color": "#82120d" },
  },
  ".nav-item:not(.active)": {
    ".nav-item:not(.active):hover": { "border-color": p["--line"], color: p["--text"] },
  },
};

const SOLO: Table = {
  ".solo-content": {
    height: BELOW_TITLE_BAR,
    padding: "34px",
    "justify-content": "center",
    "overflow-y": "auto",
  },
};

export type ScreenLook = {
  /** The screen, by the name its reaching step has in the look suite. */
  screen: string;
  window: { width: number; height: number };
  table: Table;
  /** Tables read while the pointer rests on the key's element. */
  hover?: Record<string, Table>;
};

const USUAL = { width: 1120, height: 720 };
// At most 960 pixels wide, where the narrow layout starts.
const NARROW = { width: 860, height: 600 };

export const LOOKS: ScreenLook[] = [
  {
    screen: "sign-in",
    window: USUAL,
    table: {
      ...PAGE,
      ...SOLO,
      ".auth-copy h1": {
        "font-size": "clamp(43px, 5.4vw, 67px)",
        "font-weight": "680",
        "letter-spacing": "-.055em",
      },
      ".auth-card": { ...PANEL, "border-radius": "20px" },
      ".auth-card .eyebrow": EYEBROW,
      ".auth-card h2": { "font-size": "25px" },
      ".auth-card input": FIELD,
      ".auth-card .primary-button": PRIMARY,
      ".microsoft-button": BUTTON,
      ".soon": BADGE,
    },
    hover: {
      ".auth-card input": { ".auth-card input:hover": FIELD_HOVER },
      ".auth-card .primary-button": { ".auth-card .primary-button:hover": PRIMARY_HOVER },
    },
  },
  {
    screen: "sign-in-refused",
    window: USUAL,
    table: { ".auth-card .inline-error": ERROR_BOX },
  },
  {
    screen: "sign-in",
    window: NARROW,
    table: {
      ".auth-layout": { "grid-template-columns": "1fr 365px", "column-gap": "36px" },
      ".auth-copy h1": { "font-size": "45px" },
    },
  },
  {
    screen: "waking",
    window: USUAL,
    table: {
      ...SOLO,
      ".status-card": { ...PANEL, ...CARD, "border-radius": "20px" },
      ".status-icon": CARD_ICON,
      ".status-icon svg": ICON("28px"),
      ".status-card h1": CARD_HEADING,
      ...LOADING_BAR,
    },
  },
  {
    screen: "offline",
    window: USUAL,
    table: {
      ".status-card": { ...PANEL, ...CARD, "border-radius": "20px" },
      ".status-icon": CARD_ICON,
      ".primary-button": PRIMARY,
      ".primary-button svg": ICON("16px"),
    },
    hover: { ".primary-button": { ".primary-button:hover": PRIMARY_HOVER } },
  },
  {
    screen: "error",
    window: USUAL,
    table: {
      ".status-card.danger": { "background-color": PANEL["background-color"], "border-color": "#ff9da399" },
      ".status-card.danger .status-icon": { "background-color": p["--danger"], color: "#671b2b" },
      ".status-card pre": {
        "background-color": "#031135",
        border: `1px solid ${p["--line"]}`,
        "border-radius": "10px",
        "white-space": "pre-wrap",
        "overflow-wrap": "anywhere",
      },
      ".secondary-button": SECONDARY,
    },
    hover: { ".secondary-button": { ".secondary-button:hover": SECONDARY_HOVER } },
  },
  {
    screen: "home",
    window: USUAL,
    table: {
      ...FRAME,
      ".home-grid": { "max-width": "1020px", "row-gap": "18px" },
      ".hero-panel": { ...PANEL, "border-radius": "22px", "min-height": "360px", padding: "38px" },
      ".hero-panel .eyebrow": EYEBROW,
      ".hero-top h1": { "font-size": "42px" },
      ".status-pill": {
        color: p["--positive"],
        "background-color": "#061217c7",
        "border-radius": "fully rounded",
        "font-size": "8px",
        "font-family": MONO,
      },
      ".status-dot": { ...ICON("6px"), "border-radius": "fully rounded", "background-color": p["--positive"] },
      ".server-metrics": { "column-gap": "42px" },
      ".server-metrics strong": { "font-size": "18px" },
      ".server-metrics span": { "font-family": MONO },
      ".play-button": {
        "min-width": "205px",
        padding: "14px 22px",
        "font-weight": "760",
        "background-color": "#eef4ff",
        color: "#101a29",
        "border-radius": "10px",
      },
      ".news-panel": { ...PANEL, "border-radius": "18px" },
      ".news-panel h2": { "font-size": "20px" },
      ".news-panel article": { "border-top": `1px solid ${p["--line"]}` },
      ".news-panel time": { width: "54px", color: "#b2c8ff", "font-family": MONO },
    },
    hover: { ...FRAME_HOVER, ".play-button": { ".play-button:hover": PRIMARY_HOVER } },
  },
  {
    screen: "home",
    window: NARROW,
    table: { ".hero-panel": { padding: "30px" } },
  },
  {
    screen: "keyboard-focus",
    window: USUAL,
    table: { ".nav-item:focus-visible": { outline: `2px solid ${p["--paper"]}`, "outline-offset": "3px" } },
  },
  {
    screen: "studio-note",
    window: USUAL,
    table: {
      ".sidebar-note": { color: "#d98b8b", "font-size": "8px", "text-transform": "uppercase", "font-family": MONO },
    },
  },
  {
    screen: "install-progress",
    window: USUAL,
    table: {
      ".progress-view": CARD,
      ".progress-view .status-icon": CARD_ICON,
      ".progress-view .status-icon svg": ICON("28px"),
      ".progress-view .eyebrow": EYEBROW,
      ".progress-view h1": CARD_HEADING,
      ".progress-track": {
        height: "10px",
        "border-radius": "fully rounded",
        "background-color": p["--blue-950"],
        border: `1px solid ${p["--line-strong"]}`,
      },
      // 45 per cent done.
      ".progress-fill": {
        width: "45%",
        "background-color": p["--paper"],
        "transition-property": "width",
        "transition-duration": ".35s",
        "transition-timing-function": "steps(12)",
      },
      ".progress-meta": { "font-family": MONO },
      ".progress-file": { "font-size": "10px", "font-family": MONO, color: p["--paper"], opacity: ".82" },
      ".cancel-progress": SECONDARY,
      ".cancel-progress svg": ICON("16px"),
    },
  },
  {
    screen: "install-unsized",
    window: USUAL,
    table: {
      ".indeterminate-progress .progress-fill": {
        width: "35%",
        "animation-duration": "1.25s",
        "animation-timing-function": "ease-in-out",
        "animation-iteration-count": "infinite",
        keyframes: "translateX(-110%) → translateX(310%)",
      },
    },
  },
  {
    screen: "settings",
    window: USUAL,
    table: {
      ".back-button": BACK,
      ".back-button svg": ICON("17px"),
      ".settings-view .eyebrow": EYEBROW,
      ".settings-view h1": SIDE_PAGE_HEADING,
      ".settings-heading .primary-button": PRIMARY,
      ".settings-list": { ...PANEL, "border-radius": "18px" },
      ".setting-row": {
        "grid-template-columns": "40px 1fr minmax(190px, auto)",
        "min-height": "79px",
        padding: "13px 18px",
      },
      ".setting-row + .setting-row": { "border-top": `1px solid ${p["--line"]}` },
      ".setting-icon": { ...ICON("34px"), "background-color": "#5b8dc924", "border-radius": "10px" },
      ".setting-control select": { ...DROP_DOWN, width: "≥190px" },
      ".size-inputs input": { ...NUMBER_FIELD, width: "90px" },
      ".setting-control .secondary-button": SECONDARY,
      ".soon": BADGE,
    },
    hover: {
      ".setting-control select": { ".setting-control select:hover": FIELD_HOVER },
      ".setting-control .secondary-button:enabled": {
        ".setting-control .secondary-button:hover": SECONDARY_HOVER,
      },
    },
  },
  {
    screen: "skin",
    window: USUAL,
    table: {
      ".skin-view h1": SIDE_PAGE_HEADING,
      ".skin-layout": { "grid-template-columns": "280px 1fr", "column-gap": "20px" },
      ".skin-preview, .skin-controls": {
        border: `1px solid ${p["--line-strong"]}`,
        "background-color": PANEL["background-color"],
        "box-shadow": PANEL["box-shadow"],
        "border-radius": "18px",
      },
      ".skin-preview": { "min-height": "390px" },
      ".skin-preview canvas": { width: "180px", height: "264px", "image-rendering": "pixelated" },
      ".skin-file button": { "border-radius": "11px" },
      ".skin-controls input[type=radio]": { "accent-color": "#eef4ff" },
    },
  },
  {
    screen: "skin-refused",
    window: USUAL,
    table: { ".skin-controls .inline-error": ERROR_BOX },
  },
  {
    screen: "music-mine",
    window: USUAL,
    table: {
      ".music-view h1": SIDE_PAGE_HEADING,
      ".music-tab:not(.active)": {
        border: `1px solid ${p["--line-strong"]}`,
        "font-size": "10px",
        "text-transform": "uppercase",
        padding: "9px 14px",
      },
      ".music-tab.active": {
        "border-color": p["--paper"],
        color: p["--paper"],
        "background-color": "#ffffff0f",
      },
      ".music-row": { padding: "14px 18px", "column-gap": "16px", "border-radius": "11px" },
      ".music-row-main strong": {
        "font-size": "12px",
        "white-space": "nowrap",
        "overflow-x": "hidden",
        "text-overflow": "ellipsis",
      },
      ".music-row-main span": { "font-size": "9px", color: p["--muted"] },
    },
  },
  {
    screen: "music-empty",
    window: USUAL,
    table: {
      ".music-empty": {
        border: `1px dashed ${p["--line-strong"]}`,
        padding: "22px",
        "border-radius": "11px",
      },
    },
  },
  {
    screen: "music-publish",
    window: USUAL,
    table: { ".music-publish": { "border-radius": "11px" }, ".music-publish input": FIELD },
  },
  {
    screen: "music-library",
    window: USUAL,
    table: { ".music-search": { "border-radius": "11px" } },
  },
  {
    screen: "music-disc-given",
    window: USUAL,
    table: { ".music-view .inline-success": SUCCESS_BOX },
  },
  {
    screen: "music-disc-refused",
    window: USUAL,
    table: { ".music-view .inline-error": ERROR_BOX },
  },
];
