import type { ReactNode } from "react";

import { texts } from "../core/texts";

/** The solo screens' card: an icon box, a heading, a line of text, then the card's own parts. */
export function StatusCard({
  icon,
  title,
  text,
  danger = false,
  children,
}: {
  icon: ReactNode;
  title: string;
  text: string;
  danger?: boolean;
  children?: ReactNode;
}) {
  return (
    <section className={danger ? "status-card danger" : "status-card"}>
      <div className="status-icon">{icon}</div>
      <h1 tabIndex={-1} data-focus-target>
        {title}
      </h1>
      <p>{text}</p>
      {children}
    </section>
  );
}

/** The cards' endless loading bar. */
export function LoadingBar() {
  return (
    <div className="indeterminate" role="progressbar" aria-label={texts.common.loading}>
      <span />
    </div>
  );
}
