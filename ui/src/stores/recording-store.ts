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
  /**
   * Keeps the store current. The first answer of get_recording_state and the
   * first "recording-state" event race; the event is always newer, so the
   * answer is only used when no event came before it.
   */
  follow(): Unlisten;
}

export function isRecordingActive(state: RecordingState): boolean {
  return state === "listening" || state === "locked";
}

export const createRecordingStore = (api: PageApi) =>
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
    follow() {
      let eventSeen = false;
      let ended = false;
      const offState = api.onRecordingState((status) => {
        eventSeen = true;
        get().apply(status);
      });
      api.getRecordingState().then(
        (status) => {
          if (!eventSeen && !ended) get().apply(status);
        },
        () => {
          // Keep the initial values until the first event.
        },
      );
      const offLevel = api.onAudioLevel((level) => get().pushLevel(level));
      const offLive = api.onLiveText((payload) => get().setLive(payload.final ? "" : payload.text));
      return () => {
        ended = true;
        offState();
        offLevel();
        offLive();
      };
    },
  }));

export type RecordingStore = ReturnType<typeof createRecordingStore>;
