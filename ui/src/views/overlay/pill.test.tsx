import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Notice, RecordingStatus, UiSettings } from "../../bridge/types";
import { changePageLanguage } from "../../i18n/page-language";
import { LEVEL_COUNT } from "../../stores/recording-store";
import { settings } from "../../test/fake-api";
import { renderView, setUpView } from "../view-test-support";
import { catalogs } from "../../i18n/catalogs";
import {
  ERROR_BLOCK_PADDING,
  ERROR_LINE_HEIGHT,
  ERROR_PILL,
  ERROR_TEXT_WIDTH,
  levelBar,
  PILL_ROW_HEIGHT,
  pillBounds,
  pillView,
  type PillInputs,
} from "./pill-rules";
import { Pill } from "./Pill";

const NOW = new Date(2024, 4, 6, 15, 0).getTime();

// jsdom lays nothing out: the lines a text takes are estimated on the wide side. At
// 13 px a wide (CJK, Hangul, full-width) character takes 13 px; any other character
// at most 0.6 em on average. Words wrap whole; wide characters each on their own.
const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/u;
function estimatedLines(text: string, width: number): number {
  const charWidth = (c: string) => (WIDE.test(c) ? 13 : 13 * 0.6);
  const pieces = text.match(new RegExp(`${WIDE.source}|[^\\s]+?(?=${WIDE.source}|\\s|$)|\\s+`, "gu")) ?? [];
  let lines = 1;
  let used = 0;
  for (const piece of pieces) {
    const pieceWidth = [...piece].reduce((sum, c) => sum + charWidth(c), 0);
    if (/^\s+$/u.test(piece)) {
      used += pieceWidth;
    } else if (used + pieceWidth <= width) {
      used += pieceWidth;
    } else {
      lines += 1;
      used = pieceWidth;
    }
  }
  return lines;
}

/** Each catalog's notices, longest first: any notice can be the pill's error. */
function noticesByCatalog(): [string, [string, string][]][] {
  return Object.entries(catalogs).map(([code, catalog]) => {
    const notices = Object.entries((catalog as { notice: Record<string, string> }).notice);
    return [code, notices.sort((a, b) => [...b[1]].length - [...a[1]].length)];
  });
}

describe("the pill's rules", () => {
  it.each([
    [0, 4, 0.55],
    [0.5, 15, 0.775],
    [1, 26, 1],
    [3, 26, 1],
  ])("a level of %s draws a bar %s px high at opacity %s", (level, height, opacity) => {
    expect(levelBar(level)).toEqual({ height, opacity });
  });

  const base: PillInputs = {
    state: "idle",
    error: null,
    liveText: "",
    notice: null,
    position: "bottom",
    style: "live",
  };
  const error: Notice = { kind: "error", code: "cloud_offline" };
  const inserted: Notice = { kind: "success", code: "inserted" };

  it.each<[string, Partial<PillInputs>, Partial<ReturnType<typeof pillView>>]>([
    ["idle", {}, { visible: false, cancellable: false, errorCode: null, successCode: null }],
    ["idle with an error held", { notice: error }, { visible: true, errorCode: "cloud_offline", cancellable: false }],
    ["idle with a delivery held", { notice: inserted }, { visible: true, successCode: "inserted" }],
    ["listening", { state: "listening" }, { visible: true, recording: true, cancellable: true, live: false }],
    ["listening with live text", { state: "listening", liveText: "hello" }, { live: true }],
    ["compact with live text", { state: "locked", liveText: "hello", style: "compact" }, { live: false }],
    ["recording with an error held", { state: "listening", notice: error }, { errorCode: null }],
    [
      "transcribing with a delivery held",
      { state: "transcribing", notice: inserted },
      { successCode: null, cancellable: true, live: false },
    ],
    ["transcribing with live text", { state: "transcribing", liveText: "hello" }, { live: false }],
    ["error", { state: "error", error: "too_short" }, { visible: true, errorCode: "too_short", cancellable: false }],
    ["error without a code", { state: "error" }, { visible: true, errorCode: null }],
    ["hidden", { state: "listening", position: "hidden", notice: error }, { visible: false }],
  ])("%s", (_name, inputs, expected) => {
    expect(pillView({ ...base, ...inputs })).toMatchObject(expected);
  });

  it("fits the live pill and the error pill in the shell's window", () => {
    const live = pillBounds("live");
    expect([live.width + 16 <= 420, live.height <= 140 - 8, pillBounds("compact")]).toEqual([
      true,
      true,
      // A failure's sentence takes the wide pill in the compact style too.
      { width: 400, height: 128 },
    ]);
  });
});

describe("the pill", () => {
  function show(fields: Partial<UiSettings> = {}) {
    const fake = setUpView({ api: { cancelRecording: vi.fn(async () => {}) } });
    const store = fake.stores.recording;
    const view = renderView(<Pill initialSettings={settings(fields)} />);
    const pill = () => screen.getByRole("status");
    const status = (state: RecordingStatus["state"], extra: Partial<RecordingStatus> = {}) =>
      act(() => store.getState().apply({ state, startedAt: null, error: null, ...extra }));
    const notice = (n: Notice) => act(() => fake.emit("notice", n));
    return { ...fake, ...view, store, pill, status, notice };
  }
  const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(NOW);
  });
  afterEach(async () => {
    vi.useRealTimers();
    await changePageLanguage("en");
  });

  it("draws the newest 20 levels, oldest at the left, and counts the time", async () => {
    const { store, status, pill } = show();
    await status("listening", { startedAt: NOW - 59_500 });
    act(() => {
      for (let i = 1; i <= LEVEL_COUNT; i++) store.getState().pushLevel(i / LEVEL_COUNT);
    });
    const bars = screen.getAllByTestId("level-bar");
    expect(bars).toHaveLength(20);
    expect(bars[0]!.style.height).toBe(`${levelBar(9 / LEVEL_COUNT).height}px`);
    expect(bars[19]!.style.height).toBe("26px");
    expect(within(pill()).getByText("1:00")).toBeTruthy();
    await wait(250);
    expect(within(pill()).getByText("1:00")).toBeTruthy();
    await status("locked", { startedAt: NOW + 250 - 15 * 60_000 });
    expect(within(pill()).getByText("15:00")).toBeTruthy();
  });

  it.each(["live", "compact"] as const)(
    "takes a click on cancel in the %s style while it runs",
    async (overlayStyle) => {
      const { api, status, store, pill } = show({ overlayStyle });
      for (const state of ["listening", "locked", "transcribing"] as const) {
        await status(state, { startedAt: state === "transcribing" ? null : NOW });
        act(() => store.getState().setLive("a long live text that widens the pill"));
        const cancel = within(pill()).getByRole("button", { name: "Cancel" });
        // Nothing between the visible pill and its button may swallow the click.
        for (let node: HTMLElement | null = cancel; node && node !== pill().parentElement; node = node.parentElement) {
          expect(node.className).not.toMatch(/pointer-events-none/);
        }
        fireEvent.click(cancel);
      }
      expect(api.cancelRecording).toHaveBeenCalledTimes(3);
      await status("idle");
      expect(within(pill()).queryByRole("button", { name: "Cancel" })).toBeNull();
    },
  );

  it("widens for live text in the live style only, and narrows when transcription starts", async () => {
    const { store, status, pill } = show({ overlayStyle: "live" });
    await status("listening", { startedAt: NOW });
    expect(pill().style.width).toBe("260px");
    act(() => store.getState().setLive("<img src=x onerror=alert(1)> hello"));
    expect(pill().style.width).toBe("400px");
    // One line of text still takes the live pill's whole height: without a compositor
    // the window is cut to those bounds, and a shorter pill leaves a dark band.
    const text = within(pill()).getByText("<img src=x onerror=alert(1)> hello");
    expect(PILL_ROW_HEIGHT + parseFloat(text.parentElement!.style.height)).toBe(pillBounds("live").height);
    expect(pill().querySelectorAll("img")).toHaveLength(1); // the logo alone
    await status("transcribing");
    expect(pill().style.width).toBe("260px");
    expect(within(pill()).getByText("Transcribing…")).toBeTruthy();
  });

  it("shows a delivery only once idle, for what is left of its time", async () => {
    const { status, notice, pill } = show();
    await status("transcribing");
    await notice({ kind: "success", code: "inserted" });
    expect(within(pill()).queryByText("Done")).toBeNull();
    await wait(500);
    await status("idle");
    expect(within(pill()).getByText("Done")).toBeTruthy();
    expect(pill().dataset.visible).toBe("true");
    await wait(699);
    expect(within(pill()).getByText("Done")).toBeTruthy();
    await wait(1);
    expect(within(pill()).queryByText("Done")).toBeNull();
    expect(pill().dataset.visible).toBe("false");
  });

  it("holds an error during a recording and shows it afterwards while its time lasts", async () => {
    const { status, notice, pill } = show();
    await status("listening", { startedAt: NOW });
    await notice({ kind: "error", code: "cloud_offline", detail: "dns" });
    await notice({ kind: "warning", code: "insert_failed" });
    await notice({ kind: "info", code: "update_available" });
    expect(within(pill()).queryByText("No internet connection")).toBeNull();
    await wait(3_000);
    await status("idle");
    expect(within(pill()).getByText("No internet connection")).toBeTruthy();
    await wait(200);
    expect(within(pill()).queryByText(/No internet|Could not type|update/)).toBeNull();
  });

  it("shows the no-model error whole, not cut at the compact width", async () => {
    const { status, pill } = show({ overlayStyle: "compact" });
    await status("error", { error: "no_model" });
    const text = screen.getByTestId("pill-error");
    expect(text.textContent).toBe("Choose a speech model first");
    expect(pill().style.width).toBe(`${ERROR_PILL.width}px`);
    expect(text.parentElement!.parentElement!.style.height).toBe(`${ERROR_PILL.height}px`);
    // Nothing between the text and the pill cuts it to one line.
    for (let node: HTMLElement | null = text; node && node !== pill(); node = node.parentElement) {
      expect(node.className).not.toMatch(/truncate|line-clamp|text-ellipsis|whitespace-nowrap|overflow-hidden/);
    }
    await status("listening", { startedAt: NOW });
    expect(pill().style.width).toBe("260px");
  });

  it.each(noticesByCatalog())("fits every %s notice inside the error pill", async (code, notices) => {
    const { status } = show({ uiLanguage: code });
    await act(async () => changePageLanguage(code));
    const [longestKey, longest] = notices[0]!;
    await status("error", { error: longestKey });
    expect(screen.getByTestId("pill-error").textContent).toBe(longest);
    const room = Math.floor((ERROR_PILL.height - 2 * ERROR_BLOCK_PADDING) / ERROR_LINE_HEIGHT);
    for (const [key, sentence] of notices) {
      expect({ key, lines: estimatedLines(sentence, ERROR_TEXT_WIDTH) <= room }).toEqual({ key, lines: true });
    }
  });

  it("never shows itself at the hidden position", async () => {
    const { status, notice, pill } = show({ overlayPosition: "hidden" });
    await status("listening", { startedAt: NOW });
    expect(pill().dataset.visible).toBe("false");
    await status("error", { error: "too_short" });
    await notice({ kind: "error", code: "too_short" });
    expect(pill().dataset.visible).toBe("false");
  });

  it("follows the settings: position, style and language", async () => {
    const { emit, status, pill } = show({ overlayPosition: "bottom", uiLanguage: "en" });
    await status("locked", { startedAt: NOW });
    expect(pill().parentElement!.className).toMatch(/items-end/);
    await act(async () => emit("settings-changed", settings({ overlayPosition: "top", uiLanguage: "ar" })));
    expect(pill().parentElement!.className).toMatch(/items-start/);
    expect(document.documentElement.dir).toBe("rtl");
    expect(pill().querySelector("[dir=ltr]")).toBeTruthy();
  });
});
