import { createRoot } from "react-dom/client";

import { BridgeContext } from "./bridge/hooks";
import { windowBridge } from "./bridge/bridge";
import { App } from "./shell/App";
import "./styles/base.css";
import "./styles/motion.css";
import "./styles/widget.css";
import "./styles/setup.css";

const bridge = windowBridge();
createRoot(document.getElementById("root")!).render(
  <BridgeContext.Provider value={bridge}>
    <App bridge={bridge} />
  </BridgeContext.Provider>,
);
