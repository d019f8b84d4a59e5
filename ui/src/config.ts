// Build settings of the page. The web site's address comes from the build (TAMSEL_APEX_DOMAIN, the
// same apex domain the launcher's API uses); the authors' channels are the only addresses the
// launcher's link opener accepts.
import { texts } from "./core/texts";

declare const __TAMSEL_SITE_ORIGIN__: string;

export const SITE_ORIGIN: string =
  typeof __TAMSEL_SITE_ORIGIN__ === "string" ? __TAMSEL_SITE_ORIGIN__ : "https://tamsel.dev";

export const REGISTRATION_URL = `${SITE_ORIGIN}/register`;

export const AUTHOR_LINKS = [
  {
    href: "https://t.me/velmora",
    mark: "/assets/velmora-mark.svg",
    label: texts.titleBar.velmora,
    className: "partner-logo velmora-logo",
  },
  {
    href: "https://t.me/quillet",
    mark: "/assets/quillet-logo.png",
    label: texts.titleBar.quillet,
    className: "partner-logo quillet-logo",
  },
] as const;
