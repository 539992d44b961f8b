import { TriangleAlert, X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useAppState } from "./page-context";
import { useTrayHostPresent } from "./tray-status";

/**
 * That no tray holds the program, said where the user can act on it: in the main
 * window, beside the side bar's Quit, while no tray is there and until dismissed. It
 * goes as soon as a tray comes up and comes back when the tray goes, as the Quit does.
 */
export function NoTrayNotice() {
  const { t } = useTranslation();
  const dismissed = useAppState((s) => s.noTrayNoticeDismissed);
  const dismiss = useAppState((s) => s.dismissNoTrayNotice);
  const trayPresent = useTrayHostPresent();
  if (dismissed || trayPresent !== false) return null;
  return (
    <div
      role="status"
      className="animate-fade-in mx-4 mt-3 flex items-start gap-2.5 rounded-xl border border-line bg-surface px-3.5 py-3"
    >
      <TriangleAlert size={18} aria-hidden="true" className="mt-px shrink-0 text-warn" />
      <p className="min-w-0 flex-1 text-[13px] text-fg">{t("notice.no_tray_host")}</p>
      <button
        type="button"
        aria-label={t("common.dismiss")}
        title={t("common.dismiss")}
        onClick={dismiss}
        className="shrink-0 rounded-md p-0.5 text-fg-3 transition-colors hover:bg-surface-2 hover:text-fg"
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
