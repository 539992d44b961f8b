import { create } from "zustand";
import type { PageApi, Unlisten } from "../bridge/page-api";

export interface TrayStoreState {
  /**
   * Whether a tray shows the program's icon and menu, as the core knows it now;
   * undefined until it has said. A watcher that has not answered yet counts as a tray.
   */
  hostPresent: boolean | undefined;
  /** Reads the present state and follows every change from then on. */
  follow(): Unlisten;
}

export const createTrayStore = (api: PageApi) =>
  create<TrayStoreState>()((set) => ({
    hostPresent: undefined,
    follow() {
      let eventSeen = false;
      let ended = false;
      // Listening first: a change between the read and the subscription is not lost.
      // The read may come back after a newer change, so an event, once one has come,
      // is the truth.
      const off = api.onTrayStatus((status) => {
        eventSeen = true;
        set({ hostPresent: status.hostPresent });
      });
      api.getTrayStatus().then(
        (status) => {
          if (!eventSeen && !ended) set({ hostPresent: status.hostPresent });
        },
        () => {
          // Unknown until the first event.
        },
      );
      return () => {
        ended = true;
        off();
      };
    },
  }));

export type TrayStore = ReturnType<typeof createTrayStore>;
