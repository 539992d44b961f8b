import { BookA, Plus, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { Card, ListCard } from "../../components/Card";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { Section } from "../../components/Section";
import { SettingRow } from "../../components/SettingRow";
import { TextField } from "../../components/TextField";
import { Toggle } from "../../components/Toggle";
import { addWords, removeWord } from "./dictionary-rules";
import { RuleEditor } from "./RuleEditor";
import { useAppState, usePageStores, useSaveSetting } from "../../shell/page-context";

function CustomWords({ words }: { words: readonly string[] }) {
  const { t } = useTranslation();
  const app = usePageStores().app;
  const saveSetting = useSaveSetting();
  const [text, setText] = useState("");
  const blank = text.trim() === "";
  return (
    <Card className="p-4">
      <form
        className="flex items-start gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          if (blank) return;
          const next = addWords(words, text);
          // Emptied also when nothing was new: the words are already there.
          if (!next) return setText("");
          // Emptied once the core has taken the words: a refused entry stays for
          // another try, and the store says why.
          const typed = text;
          app
            .getState()
            .update({ customWords: next })
            .then(
              () => setText((current) => (current === typed ? "" : current)),
              () => {},
            );
        }}
      >
        <TextField
          className="flex-1"
          dir="auto"
          aria-label={t("dictionary.add")}
          placeholder={t("dictionary.placeholder")}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        <Button type="submit" variant="primary" icon={<Plus size={15} aria-hidden="true" />} disabled={blank}>
          {t("dictionary.add")}
        </Button>
      </form>
      {words.length === 0 ? (
        <EmptyState
          icon={<BookA size={20} aria-hidden="true" />}
          title={t("dictionary.emptyTitle")}
          body={t("dictionary.emptyBody")}
        />
      ) : (
        <ul className="mt-4 flex flex-wrap gap-1.5">
          {words.map((word, index) => (
            <li
              key={`${index}-${word}`}
              className="inline-flex h-[30px] items-center gap-1 rounded-full border border-line-strong bg-surface-2 ps-3 pe-1 text-[13px] text-fg"
            >
              <bdi>{word}</bdi>
              <button
                type="button"
                aria-label={t("dictionary.remove", { word })}
                title={t("dictionary.remove", { word })}
                onClick={() => saveSetting({ customWords: removeWord(words, word) })}
                className="flex size-[22px] items-center justify-center rounded-full text-fg-2 transition-colors hover:bg-line hover:text-fg"
              >
                <X size={13} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export function DictionaryView() {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const update = useAppState((s) => s.update);
  if (!settings) return null;
  const replacements = settings.replacements.map((r) => ({ first: r.from, second: r.to }));
  const snippets = settings.snippets.map((s) => ({ first: s.trigger, second: s.text }));
  return (
    <>
      <PageHeader title={t("dictionary.title")} subtitle={t("dictionary.subtitle")} />
      <Section title={t("dictionary.words")} description={t("dictionary.wordsHelp")}>
        <CustomWords words={settings.customWords} />
      </Section>
      <Section title={t("dictionary.replacements")} description={t("dictionary.replacementsHelp")}>
        <RuleEditor
          pairs={replacements}
          onChange={(pairs) => update({ replacements: pairs.map((p) => ({ from: p.first, to: p.second })) })}
          firstLabel={t("dictionary.heard")}
          firstPlaceholder={t("dictionary.heardPlaceholder")}
          secondLabel={t("dictionary.writeInstead")}
          secondPlaceholder={t("dictionary.writeInsteadPlaceholder")}
          emptyText={t("dictionary.noReplacements")}
        />
      </Section>
      <Section title={t("dictionary.snippets")} description={t("dictionary.snippetsHelp")}>
        <RuleEditor
          pairs={snippets}
          onChange={(pairs) => update({ snippets: pairs.map((p) => ({ trigger: p.first, text: p.second })) })}
          firstLabel={t("dictionary.cue")}
          firstPlaceholder={t("dictionary.cuePlaceholder")}
          secondLabel={t("dictionary.snippetText")}
          secondPlaceholder={t("dictionary.snippetPlaceholder")}
          emptyText={t("dictionary.noSnippets")}
          multiline
        />
      </Section>
      <Section title={t("dictionary.cleanup")}>
        <ListCard>
          <SettingRow
            label={t("dictionary.fillers")}
            htmlFor="fillers"
            description={t("dictionary.fillersHelp")}
            control={
              <Toggle
                id="fillers"
                checked={settings.removeFillers}
                onChange={(removeFillers) => saveSetting({ removeFillers })}
              />
            }
          />
        </ListCard>
      </Section>
    </>
  );
}
