import { ChevronDown } from "lucide-react";
import type { SelectHTMLAttributes } from "react";
import { joinClasses } from "../lib/format";

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, "onChange" | "value"> {
  value: string;
  onChange: (value: string) => void;
  options: readonly SelectOption[];
}

export function Select({ value, onChange, options, className, ...rest }: SelectProps) {
  return (
    <div className={joinClasses("relative inline-flex min-w-44", className)}>
      <select
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className={joinClasses(
          "h-[34px] w-full appearance-none rounded-lg border border-line-strong bg-surface ps-3 pe-8 text-[13px] text-fg",
          "disabled:opacity-50",
        )}
        {...rest}
      >
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      <ChevronDown
        size={16}
        aria-hidden="true"
        className="pointer-events-none absolute end-2.5 top-1/2 -translate-y-1/2 text-fg-3"
      />
    </div>
  );
}
