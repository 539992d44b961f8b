import { RotateCw, TriangleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { UiKeyDiagnosticStatus } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { useApi } from "../../../shell/page-context";

/** Whether the shortcuts cannot work because the keyboard watch is not running. */
export function keyboardUnreadable(status: UiKeyDiagnosticStatus | null): boolean {
  // Shortcuts switched off on purpose by the environment are not a fault to fix here.
  return status !== null && !status.hotkeysDisabled && !status.hookInstalled;
}

/**
 * Shown above the shortcut settings when the keyboard watch did not start (an X
 * server without the input extension, a session Tobrin cannot watch). "Check
 * again" asks the core to register the shortcuts anew, then looks again.
 */
export function KeyboardAccessNotice() {
  const { t } = useTranslation();
  const api = useApi();
  const [status, setStatus] = useState<UiKeyDiagnosticStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    api.getKeyDiagnosticStatus().then(
      (answer) => alive.current && setStatus(answer),
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, [api]);

  if (!keyboardUnreadable(status)) return null;

  const checkAgain = async () => {
    setChecking(true);
    try {
      await api.requestPermission("accessibility");
      const answer = await api.getKeyDiagnosticStatus();
      if (alive.current) setStatus(answer);
    } catch {
      // The notice stays as it was; the next check may work.
    } finally {
      if (alive.current) setChecking(false);
    }
  };

  return (
    <div role="alert" className="mb-6 flex items-start gap-3 rounded-xl border border-line bg-warn-soft px-4 py-3.5">
      <TriangleAlert size={18} aria-hidden="true" className="mt-0.5 shrink-0 text-warn" />
      <div className="min-w-0 flex-1">
        <p className="text-[13.5px] font-medium text-fg">{t("shortcut.linuxAccessTitle")}</p>
        <p className="mt-0.5 text-[12.5px] text-fg-2">{t("shortcut.linuxAccessHelp")}</p>
      </div>
      <Button
        size="sm"
        loading={checking}
        icon={<RotateCw size={14} aria-hidden="true" />}
        onClick={() => void checkAgain()}
      >
        {t("shortcut.checkAgain")}
      </Button>
    </div>
  );
}
