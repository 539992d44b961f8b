import { useTranslation } from "react-i18next";
import { Card } from "../../components/Card";
import { useAppStore } from "../../stores/app-store";
import { LanguagePicker } from "../settings/LanguagePicker";
import { saveSetting } from "../save-setting";
import { StepHeading } from "./StepHeading";

export function LanguagesStep() {
  const { t } = useTranslation();
  const spoken = useAppStore((s) => s.settings?.spokenLanguages ?? []);
  return (
    <>
      <p className="mb-1 text-[13px] font-medium text-accent-text">{t("onboarding.welcome")}</p>
      <StepHeading title={t("onboarding.languagesTitle")} body={t("onboarding.languagesBody")} />
      <Card className="p-4">
        <LanguagePicker value={spoken} maxHeight={200} onChange={(spokenLanguages) => saveSetting({ spokenLanguages })} />
      </Card>
    </>
  );
}
