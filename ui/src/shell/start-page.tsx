import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { connectApi, type PageApi } from "../bridge/api";
import { errorText } from "../bridge/transport";
import { initPageLanguage } from "../i18n/page-language";
import { currentSettings } from "../stores/app-store";
import { applyTheme } from "../theme/theme";
import { App } from "./App";
import { createPageStores, PageProvider } from "./page-context";
import { StartupError } from "./StartupError";

let root: Root | null = null;

function mount(element: HTMLElement, content: React.ReactNode) {
  root ??= createRoot(element);
  root.render(<StrictMode>{content}</StrictMode>);
}

/**
 * Starts the main window's page, each step after the one before: the API
 * client, the settings and app information, the theme (before the first
 * picture), the page language, then the root. Until then the root stays empty.
 */
export async function startMainPage(element: HTMLElement, connect: () => Promise<PageApi> = connectApi): Promise<void> {
  try {
    const api = await connect();
    const stores = createPageStores(api);
    await stores.app.getState().load();
    const settings = currentSettings(stores.app);
    applyTheme(settings.theme);
    await initPageLanguage(settings.uiLanguage);
    mount(
      element,
      <PageProvider api={api} stores={stores}>
        <App />
      </PageProvider>,
    );
  } catch (error) {
    // Without settings there is no language or theme choice: the system's.
    applyTheme("system");
    await initPageLanguage("system");
    mount(element, <StartupError detail={errorText(error)} onRetry={() => startMainPage(element, connect)} />);
  }
}
