import { joinClasses } from "../../../lib/format";
import { useRecordingState } from "../../../shell/page-context";

export const METER_BARS = 24;
/** The last bars light in the danger colour: the input is close to clipping. */
const LOUD_BARS = 3;

/** How many bars a level lights: the level's share of 24, rounded, never more than 24. */
export function litBars(level: number): number {
  if (!Number.isFinite(level) || level <= 0) return 0;
  return Math.min(METER_BARS, Math.round(level * METER_BARS));
}

export function InputLevelMeter({ active, label }: { active: boolean; label: string }) {
  const newest = useRecordingState((s) => s.levels[s.levels.length - 1] ?? 0);
  const level = active ? newest : 0;
  const lit = litBars(level);
  return (
    <div
      role="meter"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Number.isFinite(level) ? Math.round(Math.max(0, level) * 100) : 0}
      className="flex h-5 min-w-0 flex-1 items-stretch gap-[3px]"
    >
      {Array.from({ length: METER_BARS }, (_, index) => {
        const on = index < lit;
        return (
          <span
            key={index}
            data-lit={on ? (index >= METER_BARS - LOUD_BARS ? "loud" : "on") : undefined}
            className={joinClasses(
              "flex-1 rounded-[2px] transition-colors duration-75",
              on ? (index >= METER_BARS - LOUD_BARS ? "bg-danger" : "bg-accent") : "bg-line-strong/70",
            )}
          />
        );
      })}
    </div>
  );
}
