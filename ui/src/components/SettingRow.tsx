import type { ReactNode } from "react";
import { joinClasses } from "../lib/format";

export interface SettingRowProps {
  label: string;
  description?: string;
  control?: ReactNode;
  htmlFor?: string;
  stacked?: boolean;
  children?: ReactNode;
}

export function SettingRow({ label, description, control, htmlFor, stacked = false, children }: SettingRowProps) {
  const labelClass = "text-[13.5px] font-medium text-fg";
  return (
    <div className="px-4 py-3.5">
      <div className={joinClasses("flex gap-4", stacked ? "flex-col gap-2.5" : "items-center justify-between")}>
        <div className="min-w-0">
          {htmlFor !== undefined ? (
            <label htmlFor={htmlFor} className={labelClass}>
              {label}
            </label>
          ) : (
            <p className={labelClass}>{label}</p>
          )}
          {description !== undefined && <p className="mt-0.5 text-[12.5px] text-fg-2">{description}</p>}
        </div>
        {control !== undefined && <div className={stacked ? "w-full" : "shrink-0"}>{control}</div>}
      </div>
      {children !== undefined && <div className="mt-3">{children}</div>}
    </div>
  );
}
