import { useTranslation } from "react-i18next";
import { Card } from "../../components/Card";
import { LanguagePicker } from "../settings/LanguagePicker";
import { StepHeading } from "./StepHeading";
import { useAppState, useSaveSetting } from "../../shell/page-context";

export function LanguagesStep() {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const spoken = useAppState((s) => s.settings?.spokenLanguages ?? []);
  return (
    <>
      <p className="mb-1 text-[13px] font-medium text-accent-text">{t("onboarding.welcome")}</p>
      <StepHeading title={t("onboarding.languagesTitle")} body={t("onboarding.languagesBody")} />
      <Card className="p-4">
        <LanguagePicker
          value={spoken}
          maxHeight={200}
          onChange={(spokenLanguages) => saveSetting({ spokenLanguages })}
        />
      </Card>
    </>
  );
}
