import { Check, Plus, Search, X } from "lucide-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { TextField } from "../../components/TextField";
import { joinClasses } from "../../lib/format";
import { languageName } from "../../lib/spoken-languages";
import { filterLanguages, toggleLanguage } from "./language-filter";

export interface LanguagePickerProps {
  value: readonly string[];
  onChange: (languages: string[]) => void;
  maxHeight?: number;
}

export function LanguagePicker({ value, onChange, maxHeight = 180 }: LanguagePickerProps) {
  const { t, i18n } = useTranslation();
  const pageLanguage = i18n.language;
  const [search, setSearch] = useState("");
  const shown = useMemo(() => filterLanguages(search, pageLanguage), [search, pageLanguage]);

  return (
    <div>
      <div aria-live="polite" className="mb-3 flex min-h-8 flex-wrap items-center gap-1.5">
        {value.length === 0 ? (
          <span className="text-[13px] text-fg-2">{t("languages.autoDetect")}</span>
        ) : (
          value.map((code) => {
            const name = languageName(code, pageLanguage);
            return (
              <span
                key={code}
                className="inline-flex h-7 items-center gap-1 rounded-full bg-accent-soft ps-3 pe-1 text-[13px] font-medium text-accent-text"
              >
                {name}
                <button
                  type="button"
                  aria-label={t("languages.remove", { name })}
                  title={t("languages.remove", { name })}
                  onClick={() => onChange(value.filter((c) => c !== code))}
                  className="inline-flex size-5 items-center justify-center rounded-full hover:bg-accent-soft"
                >
                  <X size={13} aria-hidden="true" />
                </button>
              </span>
            );
          })
        )}
      </div>
      <TextField
        value={search}
        onChange={(event) => setSearch(event.target.value)}
        placeholder={t("languages.search")}
        aria-label={t("languages.search")}
        leading={<Search size={15} aria-hidden="true" />}
      />
      <div
        role="group"
        aria-label={t("languages.all")}
        className="mt-2 flex flex-wrap gap-1.5 overflow-y-auto"
        style={{ maxHeight }}
      >
        {shown.length === 0 ? (
          <p className="text-[13px] text-fg-2">{t("languages.noMatch")}</p>
        ) : (
          shown.map((language) => {
            const chosen = value.includes(language.code);
            return (
              <button
                key={language.code}
                type="button"
                aria-pressed={chosen}
                onClick={() => onChange(toggleLanguage(value, language.code))}
                className={joinClasses(
                  "inline-flex h-[30px] items-center gap-1.5 rounded-full px-3 text-[13px] transition-colors",
                  chosen
                    ? "bg-control text-on-control"
                    : "border border-line-strong bg-surface text-fg hover:bg-surface-2",
                )}
              >
                {chosen ? (
                  <Check size={13} aria-hidden="true" />
                ) : (
                  <Plus size={13} aria-hidden="true" className="text-fg-3" />
                )}
                <span>{language.name}</span>
                {language.nativeName !== language.name && (
                  <span className={joinClasses("text-[12px]", chosen ? "opacity-75" : "text-fg-3")}>
                    {language.nativeName}
                  </span>
                )}
              </button>
            );
          })
        )}
      </div>
    </div>
  );
}
