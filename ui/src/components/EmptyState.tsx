import type { ReactNode } from "react";

export interface EmptyStateProps {
  icon: ReactNode;
  title: string;
  body?: string;
  action?: ReactNode;
}

export function EmptyState({ icon, title, body, action }: EmptyStateProps) {
  return (
    <div className="animate-fade-in flex flex-col items-center gap-2 px-6 py-10 text-center">
      <span className="mb-1 flex size-12 items-center justify-center rounded-full bg-surface-2 text-fg-2">{icon}</span>
      <p className="text-[14px] font-semibold text-fg">{title}</p>
      {body !== undefined && <p className="max-w-80 text-[13px] text-fg-2">{body}</p>}
      {action !== undefined && <div className="mt-2">{action}</div>}
    </div>
  );
}
