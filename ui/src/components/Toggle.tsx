import { joinClasses } from "../lib/format";

export interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
  id?: string;
  disabled?: boolean;
}

export function Toggle({ checked, onChange, label, id, disabled }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      id={id}
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={joinClasses(
        "relative inline-flex h-[22px] w-[38px] shrink-0 items-center rounded-full transition-colors duration-150",
        "disabled:pointer-events-none disabled:opacity-50",
        checked ? "bg-control" : "bg-line-strong",
      )}
    >
      <span
        aria-hidden="true"
        className={joinClasses(
          "absolute top-[2px] size-[18px] rounded-full bg-white shadow-sm transition-[inset-inline-start] duration-150",
          checked ? "start-[18px]" : "start-[2px]",
        )}
      />
    </button>
  );
}
