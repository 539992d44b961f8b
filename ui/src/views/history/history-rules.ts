import type { TFunction } from "i18next";
import { AUDIO_FILE_EXTENSIONS } from "../../bridge/page-api";
import type { UiHistoryEntry } from "../../bridge/types";
import { numberLocale, startOfDay } from "../../lib/format";

/** The newest entries the history view shows; the count still tells how many match. */
export const HISTORY_PAGE_LIMIT = 200;
/** Fast typing only sends the query once the keys have been still this long. */
export const SEARCH_WAIT_MS = 120;

export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** Whether the native decoder reads a file of this name, judged by its ending alone. */
export function isAudioPath(path: string): boolean {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 && AUDIO_FILE_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}

export interface DayGroup {
  /** Local midnight at the start of the day. */
  day: number;
  entries: UiHistoryEntry[];
}

/** One block per local day, in the order the days first occur in the list. */
export function groupByDay(entries: readonly UiHistoryEntry[]): DayGroup[] {
  const groups = new Map<number, UiHistoryEntry[]>();
  for (const entry of entries) {
    const day = startOfDay(entry.createdAt);
    const group = groups.get(day);
    if (group) group.push(entry);
    else groups.set(day, [entry]);
  }
  return [...groups].map(([day, dayEntries]) => ({ day, entries: dayEntries }));
}

/**
 * "Today", "Yesterday", or the date written out. Yesterday is the calendar day
 * before, not 24 hours back: the day after a clock change is 23 or 25 hours long.
 */
export function dayLabel(day: number, now: number, language: string, t: TFunction): string {
  const today = startOfDay(now);
  if (day === today) return t("history.today");
  if (day === startOfDay(now, -1)) return t("history.yesterday");
  return new Intl.DateTimeFormat(numberLocale(language), { weekday: "long", day: "numeric", month: "long" }).format(
    day,
  );
}
