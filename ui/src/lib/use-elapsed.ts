import { useEffect, useState } from "react";

export const ELAPSED_TICK_MS = 250;

/** Milliseconds since `start`, redrawn every 250 ms while a start is set; 0 without one. */
export function useElapsed(start: number | null | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (start == null) return;
    // The clock is the outside system here: a new start must not show the time of an
    // older render for a whole tick.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), ELAPSED_TICK_MS);
    return () => clearInterval(timer);
  }, [start]);
  return start == null ? 0 : Math.max(0, now - start);
}
