import { useEffect, useState } from "react";
import type { CloudProvider } from "../../../bridge/types";
import { Select } from "../../../components/Select";
import { TextField } from "../../../components/TextField";
import { useDraft } from "../use-draft";
import { useApi } from "../../../shell/page-context";

export interface CloudModelPickerProps {
  provider: CloudProvider;
  value: string;
  /** Saves the chosen model id; a refusal rejects. */
  onChange: (id: string) => Promise<unknown>;
  label: string;
}

/** The model in use first when the service does not list it, so the select shows it. */
export function modelOptions(modelIds: readonly string[], value: string): string[] {
  return modelIds.includes(value) ? [...modelIds] : [value, ...modelIds];
}

/**
 * The choice of a model among those the service offers for the stored key, or
 * a free text field when it offers none (no key, no server, no connection).
 */
export function CloudModelPicker({ provider, value, onChange, label }: CloudModelPickerProps) {
  const api = useApi();
  const [modelIds, setModelIds] = useState<string[]>([]);
  const draft = useDraft(value, onChange);

  useEffect(() => {
    let current = true;
    api.listCloudModels(provider).then(
      (ids) => current && setModelIds(ids.filter((id): id is string => typeof id === "string")),
      () => current && setModelIds([]),
    );
    // An answer for an earlier provider, or after the picker went away, is dropped.
    return () => {
      current = false;
    };
  }, [api, provider]);

  if (modelIds.length === 0) {
    return (
      <TextField
        className="w-56"
        dir="ltr"
        spellCheck={false}
        aria-label={label}
        value={draft.text}
        onChange={(event) => draft.change(event.target.value)}
        onBlur={draft.commit}
        onKeyDown={(event) => {
          if (event.key === "Enter") draft.commit();
        }}
      />
    );
  }
  return (
    <Select
      aria-label={label}
      value={value}
      options={modelOptions(modelIds, value).map((id) => ({ value: id, label: id }))}
      onChange={(id) => void onChange(id).catch(() => {})}
    />
  );
}
