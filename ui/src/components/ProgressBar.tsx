export function ProgressBar({ value, label }: { value?: number | null; label?: string }) {
  const known = typeof value === "number" && Number.isFinite(value);
  const fraction = known ? Math.min(1, Math.max(0, value)) : 0;
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={known ? Math.round(fraction * 100) : undefined}
      className="relative h-1.5 w-full overflow-hidden rounded-full bg-surface-2"
    >
      {known ? (
        <div
          className="absolute inset-y-0 start-0 rounded-full bg-accent transition-[width] duration-200"
          style={{ width: `${fraction * 100}%` }}
        />
      ) : (
        <div className="animate-indeterminate absolute inset-y-0 w-2/5 rounded-full bg-accent" />
      )}
    </div>
  );
}
