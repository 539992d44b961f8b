import { useEffect, useState } from "react";
import { useApi } from "./page-context";

/**
 * Whether a tray shows the program's menu, as the core knows it now; undefined until
 * it has said (or when it cannot). Asked again whenever the window comes back, since a
 * panel may have come up or gone away since.
 */
export function useTrayHostPresent(): boolean | undefined {
  const api = useApi();
  const [present, setPresent] = useState<boolean | undefined>(undefined);
  useEffect(() => {
    let active = true;
    const ask = () => {
      api
        .getTrayStatus()
        .then((status) => {
          if (active) setPresent(status.hostPresent);
        })
        .catch(() => {});
    };
    const askWhenShown = () => {
      if (document.visibilityState === "visible") ask();
    };
    ask();
    window.addEventListener("focus", ask);
    document.addEventListener("visibilitychange", askWhenShown);
    return () => {
      active = false;
      window.removeEventListener("focus", ask);
      document.removeEventListener("visibilitychange", askWhenShown);
    };
  }, [api]);
  return present;
}
