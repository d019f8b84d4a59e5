import { Fragment, type MouseEvent } from "react";

import { AUTHOR_LINKS } from "../config";
import { texts } from "../core/texts";

/**
 * The authors' marks. Inside the launcher a click goes to the default browser through the link
 * opener and the web view stays where it is; in the preview it is an ordinary new-tab link.
 */
export function AuthorLinks({ openUrl }: { openUrl: ((url: string) => Promise<void>) | null }) {
  const open = (event: MouseEvent<HTMLAnchorElement>, href: string) => {
    if (!openUrl) return;
    event.preventDefault();
    openUrl(href).catch(() => undefined);
  };
  return (
    <nav className="partner-links" aria-label={texts.titleBar.authors}>
      {AUTHOR_LINKS.map((link, index) => (
        <Fragment key={link.href}>
          {index > 0 && (
            <span className="partner-cross" aria-hidden="true">
              ×
            </span>
          )}
          <a
            className="partner-entry"
            href={link.href}
            target="_blank"
            rel="noreferrer noopener"
            aria-label={link.label}
            title={link.label}
            onClick={(event) => open(event, link.href)}
          >
            <span className={link.className} />
          </a>
        </Fragment>
      ))}
    </nav>
  );
}

export function TitleBar({ openUrl }: { openUrl: ((url: string) => Promise<void>) | null }) {
  return (
    <header className="titlebar">
      <div className="brand">
        <img src="/assets/tamsel-logo.png" alt={texts.titleBar.logo} />
      </div>
      <AuthorLinks openUrl={openUrl} />
    </header>
  );
}
