import { CircleCheck, CircleX, Info, TriangleAlert, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { Toast, ToastKind } from "../stores/toast-store";
import { useToastState } from "./page-context";

const ICONS: Record<ToastKind, { Icon: typeof Info; className: string }> = {
  info: { Icon: Info, className: "text-fg-2" },
  success: { Icon: CircleCheck, className: "text-success" },
  warning: { Icon: TriangleAlert, className: "text-warn" },
  error: { Icon: CircleX, className: "text-danger" },
};

function ToastCard({ toast }: { toast: Toast }) {
  const { t } = useTranslation();
  const dismiss = useToastState((s) => s.dismiss);
  const { Icon, className } = ICONS[toast.kind];
  return (
    <div
      role={toast.kind === "error" ? "alert" : "status"}
      className="animate-fade-in pointer-events-auto flex w-fit max-w-md min-w-64 items-start gap-2.5 rounded-xl border border-line bg-surface px-3.5 py-3 shadow-card"
    >
      <Icon size={18} aria-hidden="true" className={`mt-px shrink-0 ${className}`} />
      <div className="min-w-0 flex-1">
        <p className="text-[13px] font-medium text-fg">{toast.title}</p>
        {toast.detail !== undefined && (
          <p data-selectable className="mt-0.5 text-[12px] break-words text-fg-2">
            {toast.detail}
          </p>
        )}
      </div>
      <button
        type="button"
        aria-label={t("common.dismiss")}
        title={t("common.dismiss")}
        onClick={() => dismiss(toast.id)}
        className="shrink-0 rounded-md p-0.5 text-fg-3 transition-colors hover:bg-surface-2 hover:text-fg"
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

export function ToastViewport() {
  const toasts = useToastState((s) => s.toasts);
  return (
    <div
      aria-live="polite"
      className="pointer-events-none fixed inset-x-0 bottom-4 z-60 flex flex-col items-center gap-2 px-4"
    >
      {toasts.map((toast) => (
        <ToastCard key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
