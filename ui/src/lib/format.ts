/** Sizes count in decimal megabytes everywhere, as the model catalog's `sizeMb` does. */
export const BYTES_PER_MB = 1_000_000;
const MB_PER_GB = 1_000;

/** m:ss from milliseconds; there is no hour part (75:00 for 75 minutes). */
export function formatDuration(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${String(seconds % 60).padStart(2, "0")}`;
}

export function formatClock(ts: number, language: string): string {
  return new Intl.DateTimeFormat(language, { hour: "numeric", minute: "2-digit" }).format(ts);
}

export function formatCount(value: number, language: string): string {
  return new Intl.NumberFormat(language).format(value);
}

/**
 * A byte count as MB below 1,000 MB and GB from there, in decimal units, so a
 * model's catalog size and its download progress read the same.
 */
export function formatSize(bytes: number, language: string): string {
  const mb = bytes / BYTES_PER_MB;
  if (mb >= MB_PER_GB) {
    const gb = new Intl.NumberFormat(language, { maximumFractionDigits: 1 }).format(mb / MB_PER_GB);
    return `${gb} GB`;
  }
  return `${new Intl.NumberFormat(language, { maximumFractionDigits: 0 }).format(mb)} MB`;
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
