import { useId, type ReactNode } from "react";

export interface SectionProps {
  title?: string;
  description?: string;
  action?: ReactNode;
  children?: ReactNode;
}

export function Section({ title, description, action, children }: SectionProps) {
  const titleId = useId();
  return (
    <section aria-labelledby={title !== undefined ? titleId : undefined} className="mb-6">
      {(title !== undefined || description !== undefined || action !== undefined) && (
        <div className="mb-3 flex items-end justify-between gap-3">
          <div className="min-w-0">
            {title !== undefined && (
              <h2 id={titleId} className="text-[13px] font-semibold text-fg">
                {title}
              </h2>
            )}
            {description !== undefined && <p className="text-[12.5px] text-fg-2">{description}</p>}
          </div>
          {action}
        </div>
      )}
      {children}
    </section>
  );
}
