import { useId, type InputHTMLAttributes, type ReactNode } from "react";
import { joinClasses } from "../lib/format";

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: string;
  hint?: string;
  error?: string;
  leading?: ReactNode;
  trailing?: ReactNode;
}

export function TextField({ label, hint, error, leading, trailing, id, className, ...rest }: TextFieldProps) {
  const generated = useId();
  const inputId = id ?? generated;
  const noteId = `${inputId}-note`;
  const note = error ?? hint;
  return (
    <div className={joinClasses("flex flex-col gap-1.5", className)}>
      {label !== undefined && (
        <label htmlFor={inputId} className="text-[13px] font-medium text-fg">
          {label}
        </label>
      )}
      <div
        className={joinClasses(
          "flex h-[34px] items-center gap-2 rounded-lg border bg-surface px-2.5",
          "focus-within:outline-2 focus-within:outline-accent-text",
          error ? "border-danger" : "border-line-strong",
        )}
      >
        {leading !== undefined && <span className="flex shrink-0 text-fg-3">{leading}</span>}
        <input
          id={inputId}
          aria-invalid={error ? true : undefined}
          aria-describedby={note ? noteId : undefined}
          className="h-full min-w-0 flex-1 bg-transparent text-[13px] text-fg outline-none placeholder:text-fg-3"
          {...rest}
        />
        {trailing !== undefined && <span className="flex shrink-0">{trailing}</span>}
      </div>
      {note && (
        <p id={noteId} className={joinClasses("text-[12px]", error ? "text-danger" : "text-fg-2")}>
          {note}
        </p>
      )}
    </div>
  );
}
