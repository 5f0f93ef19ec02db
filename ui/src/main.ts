// Wires the document: the route picks a view, the shell starts it.

import { start } from "./shell/start";
import { renderIdentify } from "./views/identify";
import { mountMenu } from "./views/menu";
import { mountPanel } from "./views/panel";
import { mountSettings } from "./views/settings";

void start({
  views: {
    panel: { mount: mountPanel },
    menu: { mount: mountMenu },
    settings: { mount: mountSettings },
  },
  identify: renderIdentify,
});
