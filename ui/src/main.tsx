import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { pickBridge } from "./bridge/nativeApi";
import { browserPreviewApi } from "./bridge/preview";
import { FatalBoundary } from "./ui/FatalBoundary";
import { careForFocus } from "./ui/focusCare";
import { LauncherApp } from "./ui/LauncherApp";
import { ROOT_OPTIONS } from "./ui/rootOptions";
import "./styles.css";

// Chosen once: the shell's object is injected before any page script, so it is there now or never.
const bridge = pickBridge(window, browserPreviewApi);

careForFocus(document);

const root = document.getElementById("root");
if (!root) throw new Error("Root element is missing");

createRoot(root, ROOT_OPTIONS).render(
  <StrictMode>
    <FatalBoundary>
      <LauncherApp bridge={bridge} />
    </FatalBoundary>
  </StrictMode>,
);
