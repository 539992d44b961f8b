import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { UiHistoryEntry } from "../../bridge/types";
import { translate } from "../../i18n/page-language";
import { dayLabel, fileNameOf, groupByDay, isAudioPath } from "./history-rules";

function entry(id: number, createdAt: number): UiHistoryEntry {
  return {
    id,
    createdAt,
    text: `entry ${id}`,
    rawText: null,
    durationMs: 1_000,
    language: "en",
    engine: "local",
    model: "m",
    starred: false,
    hasAudio: false,
  };
}

describe("days in London, around midnight and the clock changes", () => {
  const saved = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "Europe/London";
  });
  afterAll(() => {
    process.env.TZ = saved;
  });
  // Local times as [month, day, hour, minute], turned into instants inside the test:
  // only there is the time zone in force (the table is built before beforeAll runs).
  type LocalTime = [number, number, number, number];
  const local = (m: number, d: number, h: number, min = 0) => new Date(2024, m, d, h, min).getTime();
  const at = ([m, d, h, min]: LocalTime) => local(m, d, h, min);

  it.each<[string, LocalTime, LocalTime, string]>([
    // 31 March 2024 is 23 hours long: the clocks go forward at 01:00.
    ["just after midnight", [2, 31, 10, 0], [2, 31, 0, 5], "Today"],
    ["just before midnight", [2, 31, 10, 0], [2, 30, 23, 55], "Yesterday"],
    // The day after the short day: 24 hours before its midnight is still 30 March.
    ["on the short day, seen the day after", [3, 1, 0, 30], [2, 31, 0, 30], "Yesterday"],
    ["on the long day, seen the day after", [9, 28, 8, 0], [9, 27, 0, 10], "Yesterday"],
    ["two days back", [2, 31, 10, 0], [2, 29, 12, 0], "Friday 29 March"],
  ])("an entry made %s", (_name, now, made, label) => {
    const [group] = groupByDay([entry(1, at(made))]);
    expect(dayLabel(group!.day, at(now), "en-GB", translate)).toBe(label);
  });

  it("puts each day where its first entry stands and keeps the list order inside it", () => {
    const groups = groupByDay([
      entry(4, local(2, 31, 0, 5)),
      entry(3, local(2, 30, 23, 55)),
      entry(2, local(2, 30, 8)),
      entry(1, local(2, 29, 12)),
    ]);
    expect(groups.map((g) => [g.day, g.entries.map((e) => e.id)])).toEqual([
      [local(2, 31, 0), [4]],
      [local(2, 30, 0), [3, 2]],
      [local(2, 29, 0), [1]],
    ]);
  });
});

it.each([
  ["/home/u/Memo.M4A", true],
  ["C:\\Users\\u\\talk.Mp3", true],
  ["/a/voice.aac", true],
  ["/a/podcast.opus", true],
  ["/a/clip.mp4", true],
  // The native decoder reads no Matroska: a WebM file would only fail later.
  ["/a/clip.webm", false],
  ["/a/notes.txt", false],
  ["/a/wav", false],
  ["/a/.wav", false],
  ["/a.wav/readme", false],
])("%s is an audio file: %s", (path, accepted) => {
  expect(isAudioPath(path)).toBe(accepted);
});

it("names a file by the part after its last separator of either kind", () => {
  expect(fileNameOf("C:\\Users\\u/rec\\a b.wav")).toBe("a b.wav");
  expect(fileNameOf("plain.wav")).toBe("plain.wav");
});
