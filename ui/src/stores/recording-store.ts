import { create } from "zustand";
import type { PageApi, Unlisten } from "../bridge/page-api";
import type { RecordingState, RecordingStatus } from "../bridge/types";

export const LEVEL_COUNT = 28;

export interface RecordingStoreState {
  state: RecordingState;
  startedAt: number | null;
  error: string | null;
  /** The last 28 input levels, oldest first. */
  levels: number[];
  liveText: string;
  apply(status: RecordingStatus): void;
  pushLevel(level: number): void;
  setLive(text: string): void;
}

export function isRecordingActive(state: RecordingState): boolean {
  return state === "listening" || state === "locked";
}

export const createRecordingStore = () =>
  create<RecordingStoreState>()((set, get) => ({
    state: "idle",
    startedAt: null,
    error: null,
    levels: new Array<number>(LEVEL_COUNT).fill(0),
    liveText: "",
    apply(status) {
      const ended = status.state === "idle" || status.state === "error";
      set({
        state: status.state,
        startedAt: status.startedAt ?? null,
        error: status.error ?? null,
        ...(ended ? { liveText: "" } : {}),
      });
    },
    pushLevel(level) {
      set({ levels: [...get().levels.slice(1), level] });
    },
    setLive(text) {
      set({ liveText: text });
    },
  }));

export type RecordingStore = ReturnType<typeof createRecordingStore>;

export const useRecordingStore = createRecordingStore();

/**
 * Keeps a recording store current. The first answer of get_recording_state and
 * the first "recording-state" event race; the event is always newer, so the
 * answer is only used when no event came before it.
 */
export function subscribeRecording(api: PageApi, store: RecordingStore = useRecordingStore): Unlisten {
  let eventSeen = false;
  let ended = false;
  const offState = api.onRecordingState((status) => {
    eventSeen = true;
    store.getState().apply(status);
  });
  api.getRecordingState().then(
    (status) => {
      if (!eventSeen && !ended) store.getState().apply(status);
    },
    () => {
      // Keep the initial values until the first event.
    },
  );
  const offLevel = api.onAudioLevel((level) => store.getState().pushLevel(level));
  const offLive = api.onLiveText((payload) => store.getState().setLive(payload.final ? "" : payload.text));
  return () => {
    ended = true;
    offState();
    offLevel();
    offLive();
  };
}
