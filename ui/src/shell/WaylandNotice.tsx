import { TriangleAlert, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useAppState } from "./page-context";

/**
 * In a Wayland session the shortcut and the typing reach only X11 applications, and
 * nothing else says so. The core decides whether the notice is due (a Wayland session
 * whose user has not dismissed it yet); a dismissal is remembered by the core, and the
 * notice goes at once and for the rest of the run even when that fails: it then comes
 * back at the next start.
 */
export function WaylandNotice() {
  const { t } = useTranslation();
  const due = useAppState((s) => s.info?.waylandNotice ?? false);
  const dismissed = useAppState((s) => s.waylandNoticeDismissed);
  const dismiss = useAppState((s) => s.dismissWaylandNotice);
  if (!due || dismissed) return null;
  return (
    <div
      role="note"
      aria-labelledby="wayland-notice-title"
      className="mb-5 flex items-start gap-3 rounded-xl border border-warn/40 bg-warn-soft px-4 py-3"
    >
      <TriangleAlert size={17} aria-hidden="true" className="mt-0.5 shrink-0 text-warn" />
      <div className="min-w-0 flex-1">
        <p id="wayland-notice-title" className="text-[13.5px] font-semibold text-fg">
          {t("wayland.title")}
        </p>
        <p className="mt-0.5 text-[13px] text-fg-2">{t("wayland.body")}</p>
      </div>
      <button
        type="button"
        aria-label={t("common.dismiss")}
        title={t("common.dismiss")}
        onClick={dismiss}
        className="flex size-7 shrink-0 items-center justify-center rounded-md text-fg-2 hover:bg-surface-2 hover:text-fg"
      >
        <X size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
