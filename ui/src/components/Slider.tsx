export interface SliderProps {
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step?: number;
  label?: string;
  id?: string;
  format?: (value: number) => string;
  disabled?: boolean;
}

export function Slider({ value, onChange, min, max, step = 1, label, id, format, disabled }: SliderProps) {
  const text = format?.(value);
  return (
    <div className="flex min-w-40 items-center gap-3">
      <input
        type="range"
        id={id}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        aria-label={label}
        aria-valuetext={text}
        onChange={(event) => onChange(Number(event.target.value))}
        className="min-w-40 flex-1 accent-control disabled:opacity-50"
      />
      {text !== undefined && <span className="w-16 shrink-0 text-end text-[13px] text-fg-2 tabular-nums">{text}</span>}
    </div>
  );
}
