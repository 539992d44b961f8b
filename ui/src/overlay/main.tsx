import "../styles/index.css";
import { followMotion } from "../theme/theme";
import { startOverlayPage } from "./start-overlay";

followMotion();
void startOverlayPage(document.getElementById("root")!);
