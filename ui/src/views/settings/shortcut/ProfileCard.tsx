import { Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { UiProfile } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { Select, type SelectOption } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { ShortcutCapture } from "../../../components/ShortcutCapture";
import { TextField } from "../../../components/TextField";
import { currentSettings, useAppStore } from "../../../stores/app-store";
import { useModelStore } from "../../../stores/model-store";
import { LanguagePicker } from "../LanguagePicker";
import { saveSetting } from "../../save-setting";
import { withStoredOption } from "../select-options";
import { useDraft } from "../use-draft";

const GEMINI = "gemini";

/** The profiles with one profile's fields replaced, built from the settings of this moment. */
export function withProfile(index: number, fields: Partial<UiProfile>): UiProfile[] {
  return currentSettings().profiles.map((profile, i) => (i === index ? { ...profile, ...fields } : profile));
}

function updateProfile(index: number, fields: Partial<UiProfile>) {
  return useAppStore.getState().update({ profiles: withProfile(index, fields) });
}

function saveProfile(index: number, fields: Partial<UiProfile>) {
  updateProfile(index, fields).catch(() => {});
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
  const models = useModelStore((s) => s.models);
  const prompts = useAppStore((s) => s.settings?.cleanup.prompts ?? []);
  const number = index + 2;
  const name = useDraft(profile.name, (text) => updateProfile(index, { name: text }));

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
        control={<ShortcutCapture value={profile.shortcut} onChange={(shortcut) => saveProfile(index, { shortcut })} />}
      />
      <SettingRow
        label={t("shortcut.profileModel")}
        control={
          <Select
            className="w-60"
            aria-label={t("shortcut.profileModel")}
            value={modelValue}
            options={withStoredOption(modelOptions, modelValue, t("settings.unavailable", { name: storedModelName }))}
            onChange={(value) => saveProfile(index, profileModelPatch(value))}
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
            onChange={(value) => saveProfile(index, { cleanupPromptId: value === "" ? null : value })}
          />
        }
      />
      <SettingRow label={t("shortcut.profileLanguages")} stacked>
        <LanguagePicker
          value={profile.spokenLanguages}
          maxHeight={140}
          onChange={(spokenLanguages) => saveProfile(index, { spokenLanguages })}
        />
      </SettingRow>
      <SettingRow
        label=""
        control={
          <Button
            size="sm"
            variant="ghost"
            icon={<Trash2 size={14} aria-hidden="true" />}
            onClick={() => saveSetting({ profiles: currentSettings().profiles.filter((_, i) => i !== index) })}
          >
            {t("shortcut.removeProfile")}
          </Button>
        }
      />
    </ListCard>
  );
}
