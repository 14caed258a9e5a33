// Tells the shell the first frame is drawn.
import { ready } from "/_shell/runtime.js";
ready();
