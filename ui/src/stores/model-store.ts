import { create } from "zustand";
import type { PageApi, Unlisten } from "../bridge/page-api";
import type { UiModel, UiModelStatus } from "../bridge/types";

export interface ModelStoreState {
  models: UiModel[];
  loaded: boolean;
  refresh(): Promise<void>;
  setStatus(id: string, status: UiModelStatus): void;
  /** Reads the list, then keeps it current from the core's download and status events. */
  follow(): Unlisten;
}

export const createModelStore = (api: PageApi) =>
  create<ModelStoreState>()((set, get) => ({
    models: [],
    loaded: false,
    async refresh() {
      try {
        const models = await api.listModels();
        set({ models, loaded: true });
      } catch {
        // Keep what is shown; the next event or refresh tries again.
      }
    },
    setStatus(id, status) {
      const models = get().models;
      if (!models.some((m) => m.id === id)) return;
      set({ models: models.map((m) => (m.id === id ? { ...m, status } : m)) });
    },
    follow() {
      void get().refresh();
      const offProgress = api.onModelProgress(({ id, downloaded, total }) => {
        get().setStatus(id, { kind: "downloading", downloaded, total });
      });
      const offStatus = api.onModelStatus(({ id, status }) => {
        const model = get().models.find((m) => m.id === id);
        // A model the list does not know, or a custom model that was deleted,
        // changes the list itself.
        if (!model || (model.isCustom && status.kind === "notDownloaded")) {
          void get().refresh();
        } else {
          get().setStatus(id, status);
        }
      });
      return () => {
        offProgress();
        offStatus();
      };
    },
  }));

export type ModelStore = ReturnType<typeof createModelStore>;
