import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PageApi } from "../../bridge/page-api";
import type { UiHistoryEntry, UiHistoryPage, UiHistoryQuery } from "../../bridge/types";
import { changePageLanguage } from "../../i18n/page-language";
import { ToastViewport } from "../../shell/ToastViewport";
import { deferred } from "../../test/fake-api";
import { renderView, setUpView, viewStores } from "../view-test-support";
import { HistoryView } from "./HistoryView";

const NOW = new Date(2024, 4, 6, 15, 0).getTime();

function entry(id: number, fields: Partial<UiHistoryEntry> = {}): UiHistoryEntry {
  return {
    id,
    createdAt: NOW - id * 60_000,
    text: `entry ${id}`,
    rawText: null,
    durationMs: 4_000,
    language: "en",
    engine: "local",
    model: "whisper-base",
    starred: false,
    hasAudio: true,
    ...fields,
  };
}

const page = (entries: UiHistoryEntry[], total = entries.length): UiHistoryPage => ({ entries, total });

/** A history view over a fake core; drops are delivered through `drop`. */
function show(overrides: Partial<PageApi> = {}) {
  let dropped: ((paths: string[]) => void) | null = null;
  const listHistory = vi.fn(async (_query: UiHistoryQuery) => page([entry(1), entry(2)]));
  const fake = setUpView({
    api: {
      listHistory,
      onFileDrop: (callback) => {
        dropped = callback;
        return () => {
          dropped = null;
        };
      },
      ...overrides,
    },
  });
  const view = renderView(<HistoryView />);
  return {
    ...fake,
    ...view,
    listHistory: (overrides.listHistory ?? listHistory) as typeof listHistory,
    drop: (...paths: string[]) => act(() => dropped?.(paths)),
  };
}

const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const toasts = () =>
  viewStores()
    .toasts.getState()
    .toasts.map((t) => [t.kind, t.title, t.detail]);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
});
afterEach(async () => {
  vi.useRealTimers();
  await changePageLanguage("en");
});

describe("the list", () => {
  it("sends one query 120 ms after the last of several fast keys", async () => {
    const { listHistory } = show();
    await wait(120);
    expect(listHistory).toHaveBeenCalledTimes(1);
    const field = screen.getByRole("searchbox", { name: "Search your dictations" });
    for (const text of ["t", "th", "the"]) {
      fireEvent.change(field, { target: { value: text } });
      await wait(100);
    }
    expect(listHistory).toHaveBeenCalledTimes(1);
    await wait(20);
    expect(listHistory.mock.calls.slice(1)).toEqual([[{ search: "the", starredOnly: false, limit: 200 }]]);
  });

  it("keeps the newest query's answer when an older one arrives after it", async () => {
    const answers = new Map<string, ReturnType<typeof deferred<UiHistoryPage>>>();
    const listHistory = vi.fn((query: UiHistoryQuery) => {
      const answer = deferred<UiHistoryPage>();
      answers.set(query.search ?? "", answer);
      return answer.promise;
    });
    const { emit } = show({ listHistory });
    await wait(120);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "old" } });
    await wait(120);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "new" } });
    await wait(120);
    await act(async () => answers.get("new")!.resolve(page([entry(7, { text: "the new answer" })])));
    await act(async () => answers.get("old")!.resolve(page([entry(8, { text: "the old answer" })])));
    await act(async () => answers.get("")!.resolve(page([entry(9, { text: "the first answer" })])));
    expect(screen.getByText("the new answer")).toBeTruthy();
    expect(screen.queryByText("the old answer")).toBeNull();
    expect(screen.queryByText("the first answer")).toBeNull();

    // A reload after "history-changed" is numbered with the rest.
    emit("history-changed");
    expect(listHistory).toHaveBeenLastCalledWith({ search: "new", starredOnly: false, limit: 200 });
    await act(async () => answers.get("new")!.resolve(page([entry(6, { text: "after the change" })])));
    expect(screen.getByText("after the change")).toBeTruthy();
  });

  it("counts every match while showing the newest 200, grouped under their day", async () => {
    vi.setSystemTime(new Date(2024, 4, 6, 0, 30));
    const midnight = new Date(2024, 4, 6).getTime();
    show({
      listHistory: async () =>
        page([entry(1, { createdAt: midnight + 60_000 }), entry(2, { createdAt: midnight - 60_000 })], 350),
    });
    await wait(120);
    expect(screen.getByText("350 dictations")).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Today" })).getByText("entry 1")).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "Yesterday" })).getByText("entry 2")).toBeTruthy();
  });

  it.each([
    ["en", 50_000, "50,000 dictations"],
    ["de", 50_000, "50.000 Diktate"],
    ["en", 1, "1 dictation"],
  ])("in %s counts %i entries as %j, grouped as the progress lines group theirs", async (language, total, text) => {
    await changePageLanguage(language);
    show({ listHistory: async () => page([entry(1)], total) });
    await wait(120);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it.each([
    ["   ", "all", "No dictations yet"],
    ["zebra", "all", "No matches"],
    ["", "starred", "No matches"],
  ])("with no entries for %j and %s says %s", async (search, filter, title) => {
    show({ listHistory: async () => page([]) });
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: search } });
    if (filter === "starred") fireEvent.click(screen.getByRole("radio", { name: "Starred" }));
    await wait(120);
    expect(screen.getByText(title)).toBeTruthy();
  });

  it("shows outside text as text, never as markup", async () => {
    const hostile = "<img src=x onerror=alert(1)>";
    const { container } = show({
      listHistory: async () => page([entry(1, { text: hostile, rawText: `<b>raw</b>`, model: "<script>m</script>" })]),
    });
    await wait(120);
    expect(screen.getByText(hostile)).toBeTruthy();
    expect(screen.getByText("<script>m</script>")).toBeTruthy();
    expect(container.querySelector("img, script, b")).toBeNull();
  });
});

describe("transcribing files", () => {
  it.each([
    [["/home/u/notes.txt"], null],
    [["/home/u/clip.webm"], null],
    [["/home/u/Memo.M4A"], "/home/u/Memo.M4A"],
    [["/home/u/voice.aac", "/home/u/b.wav", "/home/u/c.wav"], "/home/u/voice.aac"],
  ])("a drop of %j transcribes %s", async (paths, sent) => {
    const transcribeFile = vi.fn(() => new Promise<UiHistoryEntry>(() => {}));
    const { drop } = show({ transcribeFile });
    await drop(...paths);
    expect(transcribeFile.mock.calls).toEqual(sent ? [[sent]] : []);
    expect(toasts()).toEqual(sent ? [] : [["warning", "That is not an audio file", undefined]]);
  });

  it("asks the picker for audio files and transcribes the chosen one", async () => {
    const pickFile = vi.fn(async () => "/home/u/talk.aac");
    const transcribeFile = vi.fn(async () => entry(3));
    show({ pickFile, transcribeFile });
    fireEvent.click(screen.getByRole("button", { name: "Transcribe a file" }));
    await wait(0);
    expect(pickFile).toHaveBeenCalledWith("audio");
    expect(transcribeFile).toHaveBeenCalledWith("/home/u/talk.aac");
    expect(toasts()).toEqual([["success", "File transcribed", undefined]]);
  });

  it("keeps the busy card until the last of several transcriptions has ended", async () => {
    const answers: ReturnType<typeof deferred<UiHistoryEntry>>[] = [];
    const { drop, container } = show({
      transcribeFile: () => {
        const answer = deferred<UiHistoryEntry>();
        answers.push(answer);
        return answer.promise;
      },
    });
    await drop("/a/first.wav");
    await drop("/a/<img src=x onerror=alert(1)>.mp3");
    expect(screen.getByText("Transcribing <img src=x onerror=alert(1)>.mp3…")).toBeTruthy();
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByRole("button", { name: "Transcribe a file" })).toHaveProperty("disabled", true);
    await act(async () => answers[0]!.resolve(entry(3)));
    expect(screen.getByText("Transcribing <img src=x onerror=alert(1)>.mp3…")).toBeTruthy();
    await act(async () => answers[1]!.reject("unsupported audio file: no audio track"));
    expect(screen.queryByText(/^Transcribing/)).toBeNull();
    expect(screen.getByText(/Drop an audio file here/)).toBeTruthy();
    expect(toasts()).toEqual([
      ["success", "File transcribed", undefined],
      ["error", "Could not transcribe the file", "unsupported audio file: no audio track"],
    ]);
  });
});

describe("a long change of the history", () => {
  it.each([
    ["clear", "Clearing the history: 2,000 of 100,000"],
    ["import", "Bringing over Mossline dictations: 2,000 of 100,000"],
  ] as const)("shows the %s's batches as they come and nothing once its last batch is in", async (operation, text) => {
    const { emit } = show();
    await wait(120);
    expect(screen.queryByRole("progressbar")).toBeNull();
    act(() => emit("history-progress", { operation, done: 2_000, total: 100_000 }));
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: text }).getAttribute("aria-valuenow")).toBe("2");
    act(() => emit("history-progress", { operation, done: 50_000, total: 100_000 }));
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    act(() => emit("history-progress", { operation, done: 100_000, total: 100_000 }));
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.queryByText(/100,000/)).toBeNull();
  });

  it("ends the progress at the change's announcement when a failure stopped it half way", async () => {
    const { emit, listHistory } = show();
    await wait(120);
    act(() => emit("history-progress", { operation: "clear", done: 2_000, total: 5_000 }));
    expect(screen.getByRole("progressbar")).toBeTruthy();
    const listed = listHistory.mock.calls.length;
    await act(async () => emit("history-changed"));
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(listHistory.mock.calls.length).toBe(listed + 1);
  });
});

describe("row actions", () => {
  it.each<[string, keyof PageApi, string]>([
    ["Delete", "deleteHistoryEntry", "Could not delete the dictation"],
    ["Transcribe again", "retryHistoryEntry", "Could not transcribe it again"],
    ["Type it again", "reinsertHistoryEntry", "Could not type it again"],
    ["Star", "setHistoryStarred", "Could not change the star"],
    ["Copy", "copyToClipboard", "Could not copy the text"],
  ])("a failed %s shows the core's text", async (label, method, title) => {
    const failing = vi.fn(() => Promise.reject("database error: disk I/O error"));
    show({ listHistory: async () => page([entry(1)]), [method]: failing });
    await wait(120);
    fireEvent.click(screen.getByRole("button", { name: label }));
    await wait(0);
    expect(failing).toHaveBeenCalled();
    expect(toasts()).toEqual([["error", title, "database error: disk I/O error"]]);
  });

  it("shows the core's error text as text", async () => {
    const hostile = "<img src=x onerror=alert(1)>";
    show({ listHistory: async () => page([entry(1)]), deleteHistoryEntry: () => Promise.reject(hostile) });
    const { container } = renderView(<ToastViewport />);
    await wait(120);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await wait(0);
    expect(within(container).getByText(hostile)).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
  });

  it("keeps the places of play and transcribe again for an entry without a recording", async () => {
    show({ listHistory: async () => page([entry(1, { hasAudio: false })]) });
    await wait(120);
    const row = screen.getByRole("listitem");
    expect(within(row).queryByRole("button", { name: "Play recording" })).toBeNull();
    expect(within(row).queryByRole("button", { name: "Transcribe again" })).toBeNull();
    const buttons = within(row)
      .getAllByRole("button")
      .map((b) => b.getAttribute("aria-label"));
    expect(buttons).toEqual(["Copy", "Type it again", "Star", "Delete"]);
    expect(row.querySelectorAll("span.size-7[aria-hidden]")).toHaveLength(2);
  });

  it("runs a clean-up prompt on every choice, the same one twice too", async () => {
    const runPresetOnHistoryEntry = vi.fn(async () => entry(1));
    show({ listHistory: async () => page([entry(1)]), runPresetOnHistoryEntry });
    await wait(120);
    for (let i = 0; i < 2; i++) {
      fireEvent.change(screen.getByRole("combobox", { name: "Clean up with…" }), { target: { value: "email" } });
      await wait(0);
    }
    expect(runPresetOnHistoryEntry.mock.calls).toEqual([
      [1, "email"],
      [1, "email"],
    ]);
    expect(toasts()).toEqual([
      ["success", "Cleaned up with Email", undefined],
      ["success", "Cleaned up with Email", undefined],
    ]);
  });

  it("shows the copied look for 1.4 s from the first copy, however often it is copied", async () => {
    const copyToClipboard = vi.fn(async () => {});
    show({ listHistory: async () => page([entry(1)]), copyToClipboard });
    await wait(120);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await wait(1_000);
    fireEvent.click(screen.getByRole("button", { name: "Copied" }));
    await wait(399);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await wait(1);
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    expect(copyToClipboard.mock.calls).toEqual([["entry 1"], ["entry 1"]]);
  });
});
