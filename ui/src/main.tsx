import "./styles/index.css";
import { startMainPage } from "./shell/start-page";
import { followMotion } from "./theme/theme";

followMotion();
void startMainPage(document.getElementById("root")!);
