import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { UiPrompt } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { Dialog } from "../../../components/Dialog";
import { TextField } from "../../../components/TextField";

export interface PromptEditorProps {
  prompt: UiPrompt;
  onClose: () => void;
  /** Saves the edited prompt; the editor stays open with what was typed when this rejects. */
  onSave: (prompt: UiPrompt) => Promise<unknown>;
}

export function PromptEditor({ prompt, onClose, onSave }: PromptEditorProps) {
  const { t } = useTranslation();
  const [name, setName] = useState(prompt.name);
  const [text, setText] = useState(prompt.prompt);
  const [saving, setSaving] = useState(false);
  const ready = name.trim() !== "" && text.trim() !== "";

  const save = async () => {
    setSaving(true);
    try {
      await onSave({ id: prompt.id, name: name.trim(), prompt: text.trim() });
    } catch {
      // Refused: the store said why; the drafts stay for another try.
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={prompt.name !== "" ? t("cleanup.editPrompt") : t("cleanup.newPrompt")}
      footer={
        <>
          <Button onClick={onClose}>{t("common.cancel")}</Button>
          <Button variant="primary" disabled={!ready} loading={saving} onClick={() => void save()}>
            {t("common.save")}
          </Button>
        </>
      }
    >
      <TextField
        label={t("cleanup.promptName")}
        dir="auto"
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      <label htmlFor="prompt-body" className="mt-3 mb-1.5 block text-[13px] font-medium text-fg">
        {t("cleanup.promptText")}
      </label>
      <textarea
        id="prompt-body"
        rows={6}
        dir="auto"
        value={text}
        onChange={(event) => setText(event.target.value)}
        className="w-full resize-none rounded-lg border border-line-strong bg-surface p-2.5 text-[13px] text-fg outline-none focus:outline-2 focus:outline-accent-text"
      />
    </Dialog>
  );
}
