import { Component, type ErrorInfo, type ReactNode } from "react";

import { PageCode } from "../core/errorText";
import { texts } from "../core/texts";

interface Props {
  children: ReactNode;
  reload?: () => void;
}

/** Replaces the whole page with the restart card when any screen fails while rendering. */
export class FatalBoundary extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    // The message may hold player data; the name and where it failed are enough to find it.
    const name = error instanceof Error ? error.name : typeof error;
    console.error(PageCode.renderFailed, { name, componentStack: info.componentStack });
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <main className="fatal-boundary" role="alert">
        <section className="status-card danger">
          <div className="status-icon">!</div>
          <h1>{texts.fatal.title}</h1>
          <p>
            {texts.fatal.codeBefore}
            {PageCode.renderFailed}
            {texts.fatal.codeAfter}
          </p>
          <button type="button" className="primary-button" onClick={reload}>
            {texts.fatal.reload}
          </button>
        </section>
      </main>
    );
  }
}
