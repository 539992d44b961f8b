import { joinClasses } from "../lib/format";

export function Rating({ label, value }: { label: string; value: number }) {
  return (
    <span
      role="img"
      aria-label={`${label}: ${value}/5`}
      className="inline-flex items-center gap-2 text-[12px] text-fg-2"
    >
      <span aria-hidden="true">{label}</span>
      <span aria-hidden="true" className="inline-flex gap-0.5">
        {[1, 2, 3, 4, 5].map((step) => (
          <span
            key={step}
            className={joinClasses("h-2 w-2.5 rounded-xs", step <= value ? "bg-accent" : "bg-line-strong")}
          />
        ))}
      </span>
    </span>
  );
}
