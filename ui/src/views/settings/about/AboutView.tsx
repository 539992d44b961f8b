import { ExternalLink, RefreshCw, Sparkles } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../components/Button";
import { Card } from "../../../components/Card";
import { Logo } from "../../../components/Logo";
import { Section } from "../../../components/Section";
import { joinClasses } from "../../../lib/format";
import { WhatsNewDialog } from "../../whats-new/WhatsNewDialog";
import { useUpdateCheck } from "../app/use-update-check";
import { LIBRARY_CREDITS, MAKER_URL, MODEL_CREDITS } from "./credits";
import { useApi, useAppState } from "../../../shell/page-context";

export function AboutView() {
  const { t } = useTranslation();
  const api = useApi();
  const info = useAppState((s) => s.info);
  const { checking, check } = useUpdateCheck();
  const [whatsNewOpen, setWhatsNewOpen] = useState(false);
  if (!info) return null;

  return (
    <>
      <Card className="mb-6 flex flex-col items-center px-6 py-8 text-center">
        <Logo size={72} />
        <p className="mt-4 text-[22px] font-semibold tracking-[-0.02em] text-fg">Tobrin</p>
        <p className="text-[13px] text-fg-2">{t("about.byWoltLabs")}</p>
        <p className="mt-1 text-[12.5px] text-fg-3 tabular-nums">
          {t("about.version", { version: info.version })}
          {info.portable && ` · ${t("about.portable")}`}
        </p>
        <p className="mt-3 text-[13.5px] font-medium text-fg">{t("about.free")}</p>
        <div className="mt-5 flex flex-wrap justify-center gap-2">
          <Button icon={<Sparkles size={14} aria-hidden="true" />} onClick={() => setWhatsNewOpen(true)}>
            {t("about.whatsNew")}
          </Button>
          {info.updates && (
            <Button loading={checking} icon={<RefreshCw size={14} aria-hidden="true" />} onClick={() => void check()}>
              {t("app.check")}
            </Button>
          )}
          <Button
            variant="primary"
            icon={<ExternalLink size={14} aria-hidden="true" />}
            onClick={() => void api.openUrl(MAKER_URL).catch(() => {})}
          >
            {t("about.visit")}
          </Button>
        </div>
      </Card>

      <Section title={t("about.credits")} description={t("about.creditsHelp")}>
        <Card className="grid grid-cols-2 overflow-hidden">
          {LIBRARY_CREDITS.map((credit, index) => (
            <div
              key={credit.name}
              className={joinClasses(
                "flex items-center justify-between gap-3 px-4 py-2",
                index % 2 === 0 && "border-e border-line",
                index >= 2 && "border-t border-line",
              )}
            >
              <span className="text-[13px] text-fg">{credit.name}</span>
              <span dir="ltr" className="text-[12px] whitespace-nowrap text-fg-3">
                {credit.licence}
              </span>
            </div>
          ))}
        </Card>
        <h3 className="mt-4 px-1 text-[12.5px] font-semibold text-fg-2">{t("about.modelCredits")}</h3>
        <ul dir="ltr" className="mt-1.5 flex flex-col gap-1 px-1 text-start text-[12px] text-fg-3">
          {MODEL_CREDITS.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      </Section>

      <WhatsNewDialog open={whatsNewOpen} version={info.version} onClose={() => setWhatsNewOpen(false)} />
    </>
  );
}
