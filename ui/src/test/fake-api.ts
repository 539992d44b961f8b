import type { PageApi } from "../bridge/page-api";
import { EventHub } from "../bridge/transport";
import type { UiSettings } from "../bridge/types";
import { sampleSettings } from "../bridge/mock/sample-data";

export interface FakeApi {
  api: PageApi;
  emit(event: string, payload?: unknown): void;
  /** Changes or adds answers after the fake was made, for a test whose set-up came first. */
  answer(overrides: Partial<PageApi>): void;
}

/**
 * A page API whose commands are spies a test answers itself, and whose events a
 * test sends. Unlisted methods fail loudly, so a test sees any call it did not plan.
 */
export function fakeApi(overrides: Partial<PageApi> = {}): FakeApi {
  const hub = new EventHub();
  const on =
    <T>(event: string, pick: (payload: unknown) => T = (p) => p as T) =>
    (callback: (value: T) => void) =>
      hub.listen(event, (payload) => callback(pick(payload)));
  const base: Partial<PageApi> = {
    onRecordingState: on("recording-state"),
    onAudioLevel: on("audio-level", (p) => (p as { level: number }).level),
    onLiveText: on("live-text"),
    onNotice: on("notice"),
    onTranscriptionDone: on("transcription-done"),
    onModelProgress: on("model-download-progress"),
    onModelStatus: on("model-status-changed"),
    onSettingsChanged: on("settings-changed"),
    onHistoryChanged: (callback) => hub.listen("history-changed", () => callback()),
    onHistoryProgress: on("history-progress"),
    onKeyDiagnostic: on("key-diagnostic"),
    onMosslineRemovalRequested: on("mossline-removal-requested"),
    onTrayStatus: on("tray-status-changed"),
  };
  const target = { ...base, ...overrides } as PageApi;
  const api = new Proxy(target, {
    get(target, name) {
      if (typeof name !== "string" || name === "then") return undefined;
      if (name in target) return target[name as keyof PageApi];
      return () => Promise.reject(`unexpected call ${name}`);
    },
  });
  return {
    api,
    emit: (event, payload) => hub.emit(event, payload ?? null),
    answer: (more) => void Object.assign(target, more),
  };
}

export function settings(fields: Partial<UiSettings> = {}): UiSettings {
  return { ...sampleSettings(), ...fields };
}

/** A promise with its settle functions, to decide in a test when a command answers. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
