import { Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { IconButton } from "../../components/IconButton";
import { TextField } from "../../components/TextField";
import { addRule, removeRule, type RulePair } from "./dictionary-rules";

export interface RuleEditorProps {
  pairs: readonly RulePair[];
  /** Saves the new list; a refusal rejects. */
  onChange: (pairs: RulePair[]) => Promise<unknown>;
  firstLabel: string;
  firstPlaceholder: string;
  secondLabel: string;
  secondPlaceholder: string;
  emptyText: string;
  /** The second part may hold several lines (a snippet's text). */
  multiline?: boolean;
}

export function RuleEditor({
  pairs,
  onChange,
  firstLabel,
  firstPlaceholder,
  secondLabel,
  secondPlaceholder,
  emptyText,
  multiline = false,
}: RuleEditorProps) {
  const { t } = useTranslation();
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const ready = first.trim() !== "" && second.trim() !== "";

  const add = () => {
    if (!ready) return;
    // The fields empty once the core has taken the pair: a refused pair stays for
    // another try, and the store says why.
    const typed = { first, second };
    onChange(addRule(pairs, first, second)).then(
      () => {
        setFirst((current) => (current === typed.first ? "" : current));
        setSecond((current) => (current === typed.second ? "" : current));
      },
      () => {},
    );
  };

  const addButton = (
    <Button type="submit" variant="primary" icon={<Plus size={15} aria-hidden="true" />} disabled={!ready}>
      {t("dictionary.add")}
    </Button>
  );
  return (
    <Card className="p-4">
      <form
        className="flex flex-col gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          add();
        }}
      >
        <div className="flex items-start gap-2">
          <TextField
            className="flex-1"
            dir="auto"
            aria-label={firstLabel}
            placeholder={firstPlaceholder}
            value={first}
            onChange={(event) => setFirst(event.target.value)}
          />
          {!multiline && (
            <TextField
              className="flex-1"
              dir="auto"
              aria-label={secondLabel}
              placeholder={secondPlaceholder}
              value={second}
              onChange={(event) => setSecond(event.target.value)}
            />
          )}
          {addButton}
        </div>
        {multiline && (
          <textarea
            rows={3}
            dir="auto"
            aria-label={secondLabel}
            placeholder={secondPlaceholder}
            value={second}
            onChange={(event) => setSecond(event.target.value)}
            className="w-full resize-y rounded-lg border border-line-strong bg-surface px-2.5 py-2 text-[13px] text-fg outline-none placeholder:text-fg-3 focus:outline-2 focus:outline-offset-1 focus:outline-accent-text"
          />
        )}
      </form>
      <div className="mt-3">
        {pairs.length === 0 ? (
          <p className="text-[12.5px] text-fg-3">{emptyText}</p>
        ) : (
          <ul className="divide-y divide-line">
            {pairs.map((pair, index) => (
              <li key={`${index}-${pair.first}`} className="flex items-start gap-3 py-2 text-[13px]">
                <bdi className="w-40 shrink-0 font-medium break-words text-fg">{pair.first}</bdi>
                <span aria-hidden="true" className="text-fg-3">
                  →
                </span>
                <bdi className="min-w-0 flex-1 break-words whitespace-pre-wrap text-fg-2">{pair.second}</bdi>
                <IconButton
                  size="sm"
                  tone="danger"
                  label={t("dictionary.removeRule", { phrase: pair.first })}
                  icon={<Trash2 size={14} />}
                  onClick={() => void onChange(removeRule(pairs, pair.first)).catch(() => {})}
                />
              </li>
            ))}
          </ul>
        )}
      </div>
    </Card>
  );
}
