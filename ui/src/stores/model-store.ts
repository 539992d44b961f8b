import { create } from "zustand";
import { getApi } from "../bridge/api";
import type { PageApi, Unlisten } from "../bridge/page-api";
import type { UiModel, UiModelStatus } from "../bridge/types";

export interface ModelStoreState {
  models: UiModel[];
  loaded: boolean;
  refresh(): Promise<void>;
  setStatus(id: string, status: UiModelStatus): void;
}

export const createModelStore = (api: () => PageApi = getApi) =>
  create<ModelStoreState>()((set, get) => ({
    models: [],
    loaded: false,
    async refresh() {
      try {
        const models = await api().listModels();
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
  }));

export type ModelStore = ReturnType<typeof createModelStore>;

export const useModelStore = createModelStore();

export function subscribeModels(api: PageApi, store: ModelStore = useModelStore): Unlisten {
  void store.getState().refresh();
  const offProgress = api.onModelProgress(({ id, downloaded, total }) => {
    store.getState().setStatus(id, { kind: "downloading", downloaded, total });
  });
  const offStatus = api.onModelStatus(({ id, status }) => {
    const model = store.getState().models.find((m) => m.id === id);
    // A model the list does not know, or a custom model that was deleted,
    // changes the list itself.
    if (!model || (model.isCustom && status.kind === "notDownloaded")) {
      void store.getState().refresh();
    } else {
      store.getState().setStatus(id, status);
    }
  });
  return () => {
    offProgress();
    offStatus();
  };
}
