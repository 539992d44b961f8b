import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { UiHistoryEntry } from "../../bridge/types";
import { deferred } from "../../test/fake-api";
import { renderView, setUpView, viewStores } from "../view-test-support";
import { HistoryEntryRow } from "./HistoryEntryRow";

const ENTRY: UiHistoryEntry = {
  id: 4,
  createdAt: new Date(2024, 4, 6, 15, 0).getTime(),
  text: "a dictation",
  rawText: null,
  durationMs: 3_000,
  language: "en",
  engine: "local",
  model: "whisper-base",
  starred: false,
  hasAudio: true,
};

// jsdom has no media engine: a player that only keeps its paused flag and says so.
let refuse: Error | null = null;
const play = vi.fn(function (this: HTMLMediaElement) {
  if (refuse) return Promise.reject(refuse);
  playing.add(this);
  this.dispatchEvent(new Event("play"));
  return Promise.resolve();
});
const pause = vi.fn(function (this: HTMLMediaElement) {
  if (!playing.delete(this)) return;
  this.dispatchEvent(new Event("pause"));
});
const playing = new WeakSet<HTMLMediaElement>();
const revoked: string[] = [];
const saved = {
  play: Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "play")!,
  pause: Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "pause")!,
  paused: Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "paused")!,
  revoke: Object.getOwnPropertyDescriptor(URL, "revokeObjectURL"),
};

beforeEach(() => {
  refuse = null;
  revoked.length = 0;
  Object.defineProperty(HTMLMediaElement.prototype, "play", { configurable: true, value: play });
  Object.defineProperty(HTMLMediaElement.prototype, "pause", { configurable: true, value: pause });
  Object.defineProperty(HTMLMediaElement.prototype, "paused", {
    configurable: true,
    get(this: HTMLMediaElement) {
      return !playing.has(this);
    },
  });
  Object.defineProperty(URL, "revokeObjectURL", { configurable: true, value: (url: string) => revoked.push(url) });
});
afterEach(() => {
  // Rows go away while the stand-ins are still in place.
  cleanup();
  Object.defineProperty(HTMLMediaElement.prototype, "play", saved.play);
  Object.defineProperty(HTMLMediaElement.prototype, "pause", saved.pause);
  Object.defineProperty(HTMLMediaElement.prototype, "paused", saved.paused);
  if (saved.revoke) Object.defineProperty(URL, "revokeObjectURL", saved.revoke);
  else delete (URL as { revokeObjectURL?: unknown }).revokeObjectURL;
  vi.clearAllMocks();
});

function row(historyAudioUrl: (id: number) => Promise<string | null>) {
  setUpView({ api: { historyAudioUrl } });
  return renderView(
    <ul>
      <HistoryEntryRow entry={ENTRY} />
    </ul>,
  );
}

const click = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));

it("plays from the host's address, pauses, and gives the address back when the row goes away", async () => {
  const historyAudioUrl = vi.fn(async () => "blob:tobrin/rec-4");
  const { container, unmount } = row(historyAudioUrl);
  await click("Play recording");
  const audio = container.querySelector("audio")!;
  expect(audio.getAttribute("src")).toBe("blob:tobrin/rec-4");
  expect(screen.getByRole("button", { name: "Pause" }).getAttribute("aria-pressed")).toBe("true");
  await click("Pause");
  await click("Play recording");
  await act(async () => {
    playing.delete(audio);
    audio.dispatchEvent(new Event("ended"));
  });
  expect(screen.getByRole("button", { name: "Play recording" })).toBeTruthy();
  expect([historyAudioUrl.mock.calls, play.mock.calls.length, pause.mock.calls.length]).toEqual([[[4]], 2, 1]);
  expect(revoked).toEqual([]);

  await click("Play recording");
  unmount();
  expect(pause).toHaveBeenCalledTimes(2);
  expect(revoked).toEqual(["blob:tobrin/rec-4"]);
});

it("gives back an address that arrives after its row went away", async () => {
  const answer = deferred<string | null>();
  const { container, unmount } = row(() => answer.promise);
  await click("Play recording");
  unmount();
  await act(async () => answer.resolve("blob:tobrin/late"));
  expect(revoked).toEqual(["blob:tobrin/late"]);
  expect(container.querySelector("audio")).toBeNull();
});

it("does nothing for a recording that is gone", async () => {
  const { container } = row(async () => null);
  await click("Play recording");
  expect(container.querySelector("audio")).toBeNull();
  expect(viewStores().toasts.getState().toasts).toEqual([]);
});

it.each([
  ["the host cannot read the file", null, "asset refused: 404"],
  ["the engine refuses the file", new Error("The operation is not supported."), "The operation is not supported."],
])("says why when %s, and turns the button back", async (_name, refused, detail) => {
  refuse = refused;
  row(() => (refused ? Promise.resolve("blob:tobrin/rec-4") : Promise.reject("asset refused: 404")));
  await click("Play recording");
  expect(screen.getByRole("button", { name: "Play recording" }).getAttribute("aria-pressed")).toBeNull();
  expect(
    viewStores()
      .toasts.getState()
      .toasts.map((t) => [t.title, t.detail]),
  ).toEqual([["Could not play the recording", detail]]);
});
