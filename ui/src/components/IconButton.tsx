import type { ButtonHTMLAttributes, ReactNode } from "react";
import { joinClasses } from "../lib/format";

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  label: string;
  icon: ReactNode;
  size?: "sm" | "md";
  active?: boolean;
  tone?: "default" | "danger";
}

export function IconButton({
  label,
  icon,
  size = "md",
  active = false,
  tone = "default",
  className,
  type = "button",
  ...rest
}: IconButtonProps) {
  return (
    <button
      type={type}
      aria-label={label}
      title={label}
      aria-pressed={active ? true : undefined}
      className={joinClasses(
        "inline-flex shrink-0 items-center justify-center rounded-lg transition",
        "disabled:pointer-events-none disabled:opacity-40",
        size === "sm" ? "size-7" : "size-[34px]",
        active ? "bg-accent-soft text-accent-text" : "text-fg-2 hover:bg-surface-2 hover:text-fg",
        tone === "danger" && "hover:text-danger",
        className,
      )}
      {...rest}
    >
      {icon}
    </button>
  );
}
