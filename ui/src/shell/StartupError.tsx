import { RotateCw } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { Logo } from "../components/Logo";

export interface StartupErrorProps {
  detail: string;
  onRetry: () => Promise<void>;
}

/** Shown instead of a blank window when the page could not load its settings. */
export function StartupError({ detail, onRetry }: StartupErrorProps) {
  const { t } = useTranslation();
  const [retrying, setRetrying] = useState(false);
  return (
    <main role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      <Logo size={48} />
      <h1 className="text-[16px] font-semibold text-fg">{t("common.startFailed")}</h1>
      <p data-selectable className="max-w-md text-[13px] break-words text-fg-2">
        {detail}
      </p>
      <Button
        variant="primary"
        icon={<RotateCw size={15} aria-hidden="true" />}
        loading={retrying}
        onClick={() => {
          setRetrying(true);
          void onRetry().finally(() => setRetrying(false));
        }}
      >
        {t("common.retry")}
      </Button>
    </main>
  );
}
