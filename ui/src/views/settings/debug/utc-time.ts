/**
 * The UTC clock time of a time stamp with milliseconds (09:05:07.042): the
 * characters 12 to 23 of its ISO text. Debug times are UTC so that they match
 * the log file whatever the time zone.
 */
export function utcTime(ts: number): string {
  const date = new Date(ts);
  // A time stamp outside the clock's range (damaged log line) must not break the view.
  if (Number.isNaN(date.getTime())) return "--:--:--.---";
  return date.toISOString().slice(11, 23);
}
