import { Pencil, Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { CloudProvider, UiCleanup, UiPrompt } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { IconButton } from "../../../components/IconButton";
import { Section } from "../../../components/Section";
import { Select } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { TextField } from "../../../components/TextField";
import { Toggle } from "../../../components/Toggle";
import { joinClasses } from "../../../lib/format";
import { currentSettings } from "../../../stores/app-store";
import { ApiKeyField } from "../cloud/ApiKeyField";
import { CloudModelPicker } from "../cloud/CloudModelPicker";
import { PROVIDERS, providerLabel } from "../cloud/providers";
import { useDraft } from "../use-draft";
import { deletePrompt, newPromptId, savePrompt, selectPrompt } from "./prompt-rules";
import { PromptEditor } from "./PromptEditor";
import { useAppState, usePageStores } from "../../../shell/page-context";

/** An example address of a local OpenAI-compatible server. */
export const BASE_URL_EXAMPLE = "http://127.0.0.1:8080/v1";

type CleanupChange = (cleanup: UiCleanup) => UiCleanup;

/** Sends the clean-up record whole, with the change applied to it as it is at this moment. */
function useCleanupChange() {
  const app = usePageStores().app;
  const updateCleanup = (change: CleanupChange) =>
    app.getState().update({ cleanup: change(currentSettings(app).cleanup) });
  const saveCleanup = (change: CleanupChange) => void updateCleanup(change).catch(() => {});
  return { updateCleanup, saveCleanup };
}

function PromptRow({
  prompt,
  active,
  only,
  onEdit,
}: {
  prompt: UiPrompt;
  active: boolean;
  only: boolean;
  onEdit: () => void;
}) {
  const { t } = useTranslation();
  const { saveCleanup } = useCleanupChange();
  return (
    <div className="flex items-start gap-3 px-4 py-3">
      <button
        type="button"
        role="radio"
        aria-checked={active}
        aria-label={prompt.name}
        onClick={() => saveCleanup((c) => selectPrompt(c, prompt.id))}
        className={joinClasses(
          "mt-0.5 flex size-[18px] shrink-0 items-center justify-center rounded-full border-2",
          active ? "border-control" : "border-line-strong",
        )}
      >
        {active && <span className="size-2 rounded-full bg-control" />}
      </button>
      <div className="min-w-0 flex-1">
        <p dir="auto" className="text-[13.5px] font-medium text-fg">
          {prompt.name}
        </p>
        <p dir="auto" className="line-clamp-2 text-[12.5px] text-fg-2">
          {prompt.prompt}
        </p>
      </div>
      <IconButton size="sm" label={t("common.edit")} icon={<Pencil size={15} aria-hidden="true" />} onClick={onEdit} />
      <IconButton
        size="sm"
        tone="danger"
        label={t("common.delete")}
        icon={<Trash2 size={15} aria-hidden="true" />}
        disabled={only}
        onClick={() => saveCleanup((c) => deletePrompt(c, prompt.id))}
      />
    </div>
  );
}

function BaseUrlField({ value }: { value: string }) {
  const { t } = useTranslation();
  const { updateCleanup } = useCleanupChange();
  const draft = useDraft(value, (baseUrl) => updateCleanup((c) => ({ ...c, baseUrl })));
  return (
    <TextField
      className="w-64"
      dir="ltr"
      spellCheck={false}
      aria-label={t("cleanup.baseUrl")}
      placeholder={BASE_URL_EXAMPLE}
      value={draft.text}
      onChange={(event) => draft.change(event.target.value)}
      onBlur={draft.commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") draft.commit();
      }}
    />
  );
}

export function CleanupTab() {
  const { t } = useTranslation();
  const { updateCleanup, saveCleanup } = useCleanupChange();
  const cleanup = useAppState((s) => s.settings?.cleanup);
  const [editing, setEditing] = useState<UiPrompt | null>(null);
  if (!cleanup) return null;
  const enabled = cleanup.enabled;

  return (
    <>
      <Section description={t("cleanup.help")}>
        <ListCard>
          <SettingRow
            label={t("cleanup.enable")}
            description={t("cleanup.enableHelp")}
            htmlFor="cleanup"
            control={
              <Toggle id="cleanup" checked={enabled} onChange={(on) => saveCleanup((c) => ({ ...c, enabled: on }))} />
            }
          />
        </ListCard>
      </Section>

      <div
        // Off, the rest stays in view for reference but takes no clicks.
        aria-disabled={!enabled}
        className={joinClasses(!enabled && "pointer-events-none opacity-55")}
      >
        <Section title={t("cleanup.providerTitle")}>
          <ListCard>
            <SettingRow
              label={t("cleanup.provider")}
              control={
                <Select
                  aria-label={t("cleanup.provider")}
                  value={cleanup.provider}
                  options={PROVIDERS}
                  onChange={(provider) => saveCleanup((c) => ({ ...c, provider: provider as CloudProvider }))}
                />
              }
            />
            {cleanup.provider === "openaiCompatible" && (
              <SettingRow label={t("cleanup.baseUrl")} control={<BaseUrlField value={cleanup.baseUrl} />} />
            )}
            <SettingRow
              label={t("cleanup.model")}
              control={
                <CloudModelPicker
                  provider={cleanup.provider}
                  value={cleanup.model}
                  label={t("cleanup.model")}
                  onChange={(model) => updateCleanup((c) => ({ ...c, model }))}
                />
              }
            />
            <div className="px-4 py-3">
              <ApiKeyField
                provider={cleanup.provider}
                label={t("cleanup.apiKey", { provider: providerLabel(cleanup.provider) })}
              />
            </div>
          </ListCard>
        </Section>

        <Section
          title={t("cleanup.prompts")}
          description={t("cleanup.promptsHelp")}
          action={
            <Button
              size="sm"
              icon={<Plus size={14} aria-hidden="true" />}
              onClick={() => setEditing({ id: newPromptId(), name: "", prompt: "" })}
            >
              {t("cleanup.addPrompt")}
            </Button>
          }
        >
          <ListCard role="radiogroup" aria-label={t("cleanup.prompts")}>
            {cleanup.prompts.map((prompt) => (
              <PromptRow
                key={prompt.id}
                prompt={prompt}
                active={prompt.id === cleanup.activePromptId}
                only={cleanup.prompts.length <= 1}
                onEdit={() => setEditing(prompt)}
              />
            ))}
          </ListCard>
        </Section>
      </div>

      {editing !== null && (
        <PromptEditor
          key={editing.id}
          prompt={editing}
          onClose={() => setEditing(null)}
          onSave={async (prompt) => {
            // The editor closes only once the core has taken the prompt: a refusal keeps what was typed.
            await updateCleanup((c) => savePrompt(c, prompt));
            setEditing(null);
          }}
        />
      )}
    </>
  );
}
