import { Eye, EyeOff, KeyRound } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../../../bridge/transport";
import type { CloudProvider } from "../../../bridge/types";
import { Badge } from "../../../components/Badge";
import { Button } from "../../../components/Button";
import { IconButton } from "../../../components/IconButton";
import { TextField } from "../../../components/TextField";
import { translate } from "../../../i18n/page-language";
import { useApi, useShowToast } from "../../../shell/page-context";

type KeyStored = "unknown" | "yes" | "no";

export interface ApiKeyFieldProps {
  provider: CloudProvider;
  label: string;
}

/**
 * The entry of one service's API key. The key goes to the system keychain and is
 * never read back; the field only learns whether one is stored.
 *
 * Every answer is checked against the provider it was asked for: the provider
 * can change while a question or a save is on its way, and an answer about the
 * earlier provider must not mark the later one.
 */
export function ApiKeyField({ provider, label }: ApiKeyFieldProps) {
  const { t } = useTranslation();
  const api = useApi();
  const showToast = useShowToast();
  const [stored, setStored] = useState<KeyStored>("unknown");
  const [draft, setDraft] = useState("");
  const [shown, setShown] = useState(false);
  const [saving, setSaving] = useState(false);
  // The provider that answers are for; none once the field is gone.
  const current = useRef<CloudProvider | null>(null);
  const [seenProvider, setSeenProvider] = useState(provider);

  // A key typed for one service is never saved for the one chosen after it.
  if (seenProvider !== provider) {
    setSeenProvider(provider);
    setDraft("");
    setStored("unknown");
    setSaving(false);
  }

  useEffect(() => {
    current.current = provider;
    api.hasApiKey(provider).then(
      (has) => {
        if (current.current === provider) setStored(has ? "yes" : "no");
      },
      () => {},
    );
    return () => {
      current.current = null;
    };
  }, [api, provider]);

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    const key = draft.trim();
    if (key === "" || saving) return;
    const forProvider = provider;
    setSaving(true);
    try {
      await api.setApiKey(forProvider, key);
      if (current.current === forProvider) {
        setDraft("");
        setStored("yes");
      }
      showToast("success", translate("keys.saved"));
    } catch (error) {
      showToast("error", translate("keys.saveFailed"), errorText(error));
    } finally {
      if (current.current === forProvider) setSaving(false);
    }
  };

  const remove = async () => {
    const forProvider = provider;
    try {
      await api.deleteApiKey(forProvider);
      if (current.current === forProvider) setStored("no");
    } catch {
      // The key is still stored; the badge says so.
    }
  };

  return (
    <div>
      <div className="mb-1.5 flex items-center gap-2">
        <span className="text-[13px] font-medium text-fg">{label}</span>
        {stored === "yes" && (
          <Badge tone="success">
            <KeyRound size={11} aria-hidden="true" /> {t("keys.stored")}
          </Badge>
        )}
      </div>
      <form className="flex items-center gap-2" onSubmit={(event) => void save(event)}>
        <TextField
          className="flex-1"
          aria-label={label}
          // A key reads left to right in every language; the empty field's
          // placeholder is a sentence in the page's language and follows its direction.
          dir={draft === "" ? undefined : "ltr"}
          type={shown ? "text" : "password"}
          spellCheck={false}
          autoComplete="off"
          value={draft}
          placeholder={stored === "yes" ? t("keys.replace") : t("keys.paste")}
          onChange={(event) => setDraft(event.target.value)}
          trailing={
            <IconButton
              size="sm"
              label={shown ? t("keys.hide") : t("keys.show")}
              icon={shown ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
              onClick={() => setShown(!shown)}
            />
          }
        />
        <Button type="submit" variant="primary" loading={saving} disabled={draft.trim() === ""}>
          {t("common.save")}
        </Button>
        {stored === "yes" && (
          <Button variant="danger" onClick={() => void remove()}>
            {t("common.remove")}
          </Button>
        )}
      </form>
      <p className="mt-1.5 text-[12px] text-fg-2">{t("keys.keychainNote")}</p>
    </div>
  );
}
