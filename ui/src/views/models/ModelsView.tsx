import { Cloud, FolderInput } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../../bridge/transport";
import type { GpuInfo, UiAcceleratorInfo } from "../../bridge/types";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { Card, ListCard } from "../../components/Card";
import { PageHeader } from "../../components/PageHeader";
import { Section } from "../../components/Section";
import { Select } from "../../components/Select";
import { SettingRow } from "../../components/SettingRow";
import { Spinner } from "../../components/Spinner";
import { Toggle } from "../../components/Toggle";
import { formatList } from "../../lib/format";
import { languageName } from "../../lib/spoken-languages";
import { useLatestOnly } from "../history/latest-only";
import { modelLists } from "./model-lists";
import { ModelRow } from "./ModelRow";
import { useApi, useAppState, useModelState, useSaveSetting, useShowToast } from "../../shell/page-context";

const NO_LANGUAGES: readonly string[] = [];

function CloudCard({ hasKey }: { hasKey: boolean | null }) {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const gemini = useAppState((s) => s.settings?.engineMode === "gemini");
  const go = useAppState((s) => s.go);
  return (
    <Card className="flex items-start gap-3.5 p-4">
      <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-accent-soft text-accent-text">
        <Cloud size={18} aria-hidden="true" />
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <label htmlFor="cloud-mode" className="text-[14px] font-semibold text-fg">
            {t("models.cloudTitle")}
          </label>
          {gemini && <Badge tone="success">{t("models.inUse")}</Badge>}
        </div>
        <p className="mt-0.5 text-[12.5px] text-fg-2">{t("models.cloudBody")}</p>
        {hasKey === false && (
          <button
            type="button"
            onClick={() => go("settings", "cloud")}
            className="mt-1 text-[12.5px] font-medium text-accent-text hover:underline"
          >
            {t("models.cloudAddKey")}
          </button>
        )}
      </div>
      <Toggle
        id="cloud-mode"
        checked={gemini}
        disabled={hasKey === false}
        onChange={(on) => saveSetting({ engineMode: on ? "gemini" : "local" })}
      />
    </Card>
  );
}

function Accelerator({ info }: { info: UiAcceleratorInfo | null }) {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const useGpu = useAppState((s) => s.settings?.useGpu ?? false);
  const accelerator = useAppState((s) => s.settings?.accelerator ?? "auto");
  const device = (gpu: GpuInfo) => (gpu.integrated ? t("models.integratedGpu", { name: gpu.name }) : gpu.name);
  let description: string | undefined;
  if (info && info.devices.length === 0) description = t("models.gpuNone");
  else if (info) description = t("models.using", { device: info.using ? device(info.using) : t("models.cpu") });
  const options = [
    { value: "auto", label: t("models.auto") },
    { value: "cpu", label: t("models.cpu") },
    ...(info?.devices ?? []).map((gpu) => ({ value: `gpu:${gpu.index}`, label: device(gpu) })),
  ];
  return (
    <SettingRow
      label={t("models.accelerator")}
      description={description}
      control={
        <Select
          className="w-60"
          aria-label={t("models.accelerator")}
          value={useGpu ? accelerator : "cpu"}
          options={options}
          onChange={(value) => saveSetting({ accelerator: value })}
        />
      }
    />
  );
}

export function ModelsView() {
  const { t, i18n } = useTranslation();
  const api = useApi();
  const showToast = useShowToast();
  const models = useModelState((s) => s.models);
  const loaded = useModelState((s) => s.loaded);
  const spoken = useAppState((s) => s.settings?.spokenLanguages ?? NO_LANGUAGES);
  const engineMode = useAppState((s) => s.settings?.engineMode);
  const modelId = useAppState((s) => s.settings?.modelId ?? null);
  const useGpu = useAppState((s) => s.settings?.useGpu);
  const accelerator = useAppState((s) => s.settings?.accelerator);
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const [info, setInfo] = useState<UiAcceleratorInfo | null>(null);
  const keyCheck = useLatestOnly();
  const infoCheck = useLatestOnly();

  useEffect(() => {
    void keyCheck.run(() => api.hasApiKey("gemini"), setHasKey);
  }, [api, keyCheck]);

  // Asked again whoever changed the processor choice; the newest answer counts.
  useEffect(() => {
    void infoCheck.run(() => api.getAcceleratorInfo(), setInfo);
  }, [api, infoCheck, useGpu, accelerator]);

  const importModel = async () => {
    let path: string | null;
    try {
      path = await api.pickFile("model");
    } catch {
      return; // a dialog that fails to open has nothing to report
    }
    if (!path) return;
    try {
      const model = await api.importCustomModel(path);
      showToast("success", t("models.imported", { name: model.name }));
    } catch (error) {
      showToast("error", t("models.importFailed"), errorText(error));
    }
  };

  const lists = modelLists(models, spoken);
  const row = (model: (typeof models)[number], recommended = false) => (
    <ModelRow
      key={model.id}
      model={model}
      api={api}
      recommended={recommended}
      inUse={engineMode === "local" && modelId === model.id}
    />
  );
  const forWhom =
    spoken.length === 0
      ? t("models.forAuto")
      : t("models.forYouBody", {
          langs: formatList(
            spoken.map((code) => languageName(code, i18n.language)),
            i18n.language,
          ),
        });

  return (
    <>
      <PageHeader
        title={t("models.title")}
        subtitle={t("models.subtitle")}
        actions={
          <Button icon={<FolderInput size={15} aria-hidden="true" />} onClick={() => void importModel()}>
            {t("models.import")}
          </Button>
        }
      />
      <Section>
        <CloudCard hasKey={hasKey} />
      </Section>
      {!loaded ? (
        <div className="flex justify-center py-10 text-fg-2">
          <Spinner size={20} />
        </div>
      ) : (
        <>
          {lists.recommended.length > 0 && (
            <Section title={t("models.forYou")} description={forWhom}>
              <div className="flex flex-col gap-2.5">{lists.recommended.map((model) => row(model, true))}</div>
            </Section>
          )}
          {lists.custom.length > 0 && (
            <Section title={t("models.customTitle")}>
              <div className="flex flex-col gap-2.5">{lists.custom.map((model) => row(model))}</div>
            </Section>
          )}
          <Section title={t("models.all")}>
            <div className="flex flex-col gap-2.5">{lists.others.map((model) => row(model))}</div>
          </Section>
        </>
      )}
      <Section title={t("models.performance")}>
        <ListCard>
          <Accelerator info={info} />
        </ListCard>
      </Section>
    </>
  );
}
