/** Sizes count in decimal megabytes everywhere, as the model catalog's `sizeMb` does. */
export const BYTES_PER_MB = 1_000_000;
const MB_PER_GB = 1_000;

/** m:ss from milliseconds; there is no hour part (75:00 for 75 minutes). */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${String(seconds % 60).padStart(2, "0")}`;
}

/**
 * The locale dates, times and numbers are written in: the page language with Latin
 * digits. Many figures reach the page as they are (counts inside sentences,
 * durations, slider values, model names), so a language with digits of its own
 * (Arabic, Nepali) would otherwise show two kinds of digits side by side, even in
 * one line ("١٫٦ GB · 99 languages").
 */
export function numberLocale(language: string): string {
  try {
    return new Intl.Locale(language, { numberingSystem: "latn" }).toString();
  } catch {
    return "en";
  }
}

export function formatClock(ts: number, language: string): string {
  return new Intl.DateTimeFormat(numberLocale(language), { hour: "numeric", minute: "2-digit" }).format(ts);
}

export function formatCount(value: number, language: string): string {
  return new Intl.NumberFormat(numberLocale(language)).format(value);
}

/** Names joined as the language writes a list: "English and Arabic", "英語、アラビア語". */
export function formatList(names: readonly string[], language: string): string {
  return new Intl.ListFormat(numberLocale(language), { type: "conjunction" }).format(names);
}

/**
 * A byte count as MB below 1,000 MB and GB from there, in decimal units, so a
 * model's catalog size and its download progress read the same.
 */
export function formatSize(bytes: number, language: string): string {
  const mb = bytes / BYTES_PER_MB;
  if (mb >= MB_PER_GB) {
    const gb = new Intl.NumberFormat(numberLocale(language), { maximumFractionDigits: 1 }).format(mb / MB_PER_GB);
    return `${gb} GB`;
  }
  return `${new Intl.NumberFormat(numberLocale(language), { maximumFractionDigits: 0 }).format(mb)} MB`;
}

/**
 * Local midnight at the start of the day of `ts`, or of the day `dayOffset`
 * calendar days away. Days are counted on the calendar, not as 86,400,000 ms,
 * because a day around a daylight-saving change is an hour shorter or longer.
 */
export function startOfDay(ts: number, dayOffset = 0): number {
  const day = new Date(ts);
  day.setHours(0, 0, 0, 0);
  if (dayOffset !== 0) day.setDate(day.getDate() + dayOffset);
  return day.getTime();
}

export function joinClasses(...names: (string | false | null | undefined)[]): string {
  return names.filter((name): name is string => typeof name === "string" && name !== "").join(" ");
}
