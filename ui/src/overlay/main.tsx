import "../styles/index.css";
import { startOverlayPage } from "./start-overlay";

void startOverlayPage(document.getElementById("root")!);
