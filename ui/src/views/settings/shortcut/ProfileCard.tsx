import { Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { UiProfile } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { Select, type SelectOption } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { ShortcutCapture } from "../../../components/ShortcutCapture";
import { TextField } from "../../../components/TextField";
import { currentSettings, type AppStore } from "../../../stores/app-store";
import { LanguagePicker } from "../LanguagePicker";
import { withStoredOption } from "../select-options";
import { useDraft } from "../use-draft";
import { useAppState, useModelState, usePageStores, useSaveSetting } from "../../../shell/page-context";

const GEMINI = "gemini";

/** The profiles with one profile's fields replaced, built from the settings of this moment. */
function withProfile(app: AppStore, index: number, fields: Partial<UiProfile>): UiProfile[] {
  return currentSettings(app).profiles.map((profile, i) => (i === index ? { ...profile, ...fields } : profile));
}

/** The model choice a profile shows: "gemini", a model id, or "" for the main shortcut's model. */
export function profileModelValue(profile: Pick<UiProfile, "engineMode" | "modelId">): string {
  if (profile.engineMode === "gemini") return GEMINI;
  return profile.modelId ?? "";
}

export function profileModelPatch(value: string): Partial<UiProfile> {
  if (value === GEMINI) return { engineMode: "gemini" };
  return { engineMode: "local", modelId: value === "" ? null : value };
}

export function ProfileCard({ profile, index }: { profile: UiProfile; index: number }) {
  const { t } = useTranslation();
  const app = usePageStores().app;
  const updateProfile = (fields: Partial<UiProfile>) =>
    app.getState().update({ profiles: withProfile(app, index, fields) });
  const saveProfile = (fields: Partial<UiProfile>) => void updateProfile(fields).catch(() => {});
  const saveSetting = useSaveSetting();
  const models = useModelState((s) => s.models);
  const prompts = useAppState((s) => s.settings?.cleanup.prompts ?? []);
  const number = index + 2;
  const name = useDraft(profile.name, (text) => updateProfile({ name: text }));

  const modelValue = profileModelValue(profile);
  const modelOptions: SelectOption[] = [
    { value: "", label: t("shortcut.sameModel") },
    ...models.filter((m) => m.status.kind === "ready").map((m) => ({ value: m.id, label: m.name })),
    { value: GEMINI, label: t("shortcut.profileGemini") },
  ];
  const storedModelName = models.find((m) => m.id === modelValue)?.name ?? modelValue;
  const promptValue = profile.cleanupPromptId ?? "";
  const promptOptions: SelectOption[] = [
    { value: "", label: t("shortcut.cleanupOff") },
    ...prompts.map((p) => ({ value: p.id, label: p.name })),
  ];

  return (
    <ListCard>
      <SettingRow
        label={t("shortcut.profileName")}
        control={
          <TextField
            className="w-60"
            aria-label={t("shortcut.profileName")}
            dir="auto"
            value={name.text}
            placeholder={t("shortcut.profileDefaultName", { n: number })}
            onChange={(event) => name.change(event.target.value)}
            onBlur={name.commit}
            onKeyDown={(event) => {
              if (event.key === "Enter") name.commit();
            }}
          />
        }
      />
      <SettingRow
        label={t("shortcut.trigger")}
        control={<ShortcutCapture value={profile.shortcut} onChange={(shortcut) => saveProfile({ shortcut })} />}
      />
      <SettingRow
        label={t("shortcut.profileModel")}
        control={
          <Select
            className="w-60"
            aria-label={t("shortcut.profileModel")}
            value={modelValue}
            options={withStoredOption(modelOptions, modelValue, t("settings.unavailable", { name: storedModelName }))}
            onChange={(value) => saveProfile(profileModelPatch(value))}
          />
        }
      />
      <SettingRow
        label={t("shortcut.profileCleanup")}
        control={
          <Select
            className="w-60"
            aria-label={t("shortcut.profileCleanup")}
            value={promptValue}
            options={withStoredOption(promptOptions, promptValue, t("settings.unavailable", { name: promptValue }))}
            onChange={(value) => saveProfile({ cleanupPromptId: value === "" ? null : value })}
          />
        }
      />
      <SettingRow label={t("shortcut.profileLanguages")} stacked>
        <LanguagePicker
          value={profile.spokenLanguages}
          maxHeight={140}
          onChange={(spokenLanguages) => saveProfile({ spokenLanguages })}
        />
      </SettingRow>
      <SettingRow
        label=""
        control={
          <Button
            size="sm"
            variant="ghost"
            icon={<Trash2 size={14} aria-hidden="true" />}
            onClick={() => saveSetting({ profiles: currentSettings(app).profiles.filter((_, i) => i !== index) })}
          >
            {t("shortcut.removeProfile")}
          </Button>
        }
      />
    </ListCard>
  );
}
