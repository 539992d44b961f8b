import "./styles/index.css";
import { startMainPage } from "./shell/start-page";

void startMainPage(document.getElementById("root")!);
