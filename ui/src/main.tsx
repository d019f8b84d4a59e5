import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import { pickBridge, type Bridge, type EnvironmentSnapshot } from "./bridge/shell";
import "./styles.css";

// Chosen once: the shell's object is injected before any page script, so it is there now or never.
const bridge = pickBridge(window);

type Status =
  | { kind: "checking" }
  | { kind: "ready"; environment: EnvironmentSnapshot }
  | { kind: "failed"; text: string };

function describeEnvironment({ os, arch, totalMemoryMb }: EnvironmentSnapshot): string {
  const memory = totalMemoryMb > 0 ? `${totalMemoryMb} МБ памяти` : "объём памяти неизвестен";
  return `${os} · ${arch} · ${memory}`;
}

function StatusLine({ status }: { status: Status }) {
  switch (status.kind) {
    case "checking":
      return (
        <p className="boot-status" role="status">
          Проверяем среду запуска…
        </p>
      );
    case "ready":
      return (
        <p className="boot-status" role="status">
          {describeEnvironment(status.environment)}
        </p>
      );
    case "failed":
      return (
        <p className="boot-status failed" role="alert">
          {status.text}
        </p>
      );
  }
}

function App({ bridge }: { bridge: Bridge }) {
  const [status, setStatus] = useState<Status>({ kind: "checking" });

  useEffect(() => {
    // An answer that arrives after the page let go of it is dropped.
    let current = true;
    bridge.invoke("get_environment_snapshot").then(
      (result) => {
        if (current) setStatus({ kind: "ready", environment: result as EnvironmentSnapshot });
      },
      (reason: unknown) => {
        if (current) setStatus({ kind: "failed", text: String(reason) });
      },
    );
    return () => {
      current = false;
    };
  }, [bridge]);

  return (
    <div className="app-shell">
      <main className="boot-page">
        <img className="boot-logo" src="/assets/tamsel-logo.png" alt="Тамсел" />
        <h1 className="boot-title">Тамсел</h1>
        <p className="boot-mode">{bridge.native ? "Лаунчер" : "Предпросмотр в браузере"}</p>
        <StatusLine status={status} />
      </main>
    </div>
  );
}

const root = document.getElementById("root");
if (!root) throw new Error("Root element is missing");

createRoot(root).render(
  <StrictMode>
    <App bridge={bridge} />
  </StrictMode>,
);
