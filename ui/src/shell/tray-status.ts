import { useTrayState } from "./page-context";

/**
 * Whether a tray shows the program's menu, as the core knows it now; undefined until
 * it has said. Follows the tray as it comes and goes (the page's subscriptions keep
 * the store up to date), whether the window is shown or not.
 */
export function useTrayHostPresent(): boolean | undefined {
  return useTrayState((s) => s.hostPresent);
}
