import { ClipboardCopy, ClipboardPaste, Keyboard, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { CatalogKey } from "../../../i18n/catalog-keys";
import type { AutoSubmit, InsertMode, OverlayPosition, OverlayStyle, PasteKey } from "../../../bridge/types";
import { ListCard } from "../../../components/Card";
import { Section } from "../../../components/Section";
import { SegmentedControl } from "../../../components/SegmentedControl";
import { Select } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { Toggle } from "../../../components/Toggle";
import { joinClasses } from "../../../lib/format";
import { AfterCommand } from "./AfterCommand";
import { useAppState, useSaveSetting } from "../../../shell/page-context";

const MODES: { value: InsertMode; Icon: LucideIcon }[] = [
  { value: "paste", Icon: ClipboardPaste },
  { value: "type", Icon: Keyboard },
  { value: "copy", Icon: ClipboardCopy },
];

const SUBMITS: { value: AutoSubmit; key: CatalogKey }[] = [
  { value: "none", key: "output.submitNone" },
  { value: "enter", key: "output.submitEnter" },
  { value: "ctrlEnter", key: "output.submitCtrlEnter" },
  { value: "shiftEnter", key: "output.submitShiftEnter" },
];

type Translate = ReturnType<typeof useTranslation>["t"];

/** The keys of each paste shortcut, named as the keyboard labels them. */
export function pasteKeyLabel(key: PasteKey, t: Translate): string {
  const keys: Record<PasteKey, string[]> = {
    ctrlV: [t("keys.ctrl"), "V"],
    shiftInsert: [t("keys.shift"), t("keys.insert")],
    ctrlShiftV: [t("keys.ctrl"), t("keys.shift"), "V"],
  };
  return keys[key].join(" + ");
}

function InsertModeCards({ mode }: { mode: InsertMode }) {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  return (
    <div role="radiogroup" aria-label={t("output.mode")} className="grid grid-cols-3 gap-2.5">
      {MODES.map(({ value, Icon }) => {
        const chosen = value === mode;
        return (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={chosen}
            onClick={() => saveSetting({ insertMode: value })}
            className={joinClasses(
              "flex flex-col items-start gap-2 rounded-xl border bg-surface p-3.5 text-start transition-colors",
              chosen ? "border-accent ring-1 ring-accent/40" : "border-line hover:border-line-strong",
            )}
          >
            <span
              className={joinClasses(
                "flex size-8 items-center justify-center rounded-lg",
                chosen ? "bg-accent-soft text-accent-text" : "bg-surface-2 text-fg-2",
              )}
            >
              <Icon size={17} aria-hidden="true" />
            </span>
            <span className="text-[13.5px] font-semibold text-fg">{t(`output.${value}`)}</span>
            <span className="text-[12px] text-fg-2">{t(`output.${value}Help`)}</span>
          </button>
        );
      })}
    </div>
  );
}

export function OutputTab() {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const platform = useAppState((s) => s.info?.platform ?? "");
  if (!settings) return null;
  const pasting = settings.insertMode === "paste";

  return (
    <>
      <Section title={t("output.mode")} description={t("output.modeHelp")}>
        <InsertModeCards mode={settings.insertMode} />
        {platform === "windows" && pasting && (
          <p className="mt-2.5 px-1 text-[12px] text-fg-2">{t("output.clipboardHistory")}</p>
        )}
      </Section>

      <Section>
        <ListCard>
          <SettingRow
            label={t("output.trailingSpace")}
            description={t("output.trailingSpaceHelp")}
            htmlFor="trailing"
            control={
              <Toggle
                id="trailing"
                checked={settings.trailingSpace}
                onChange={(trailingSpace) => saveSetting({ trailingSpace })}
              />
            }
          />
          <SettingRow
            label={t("output.autoSubmit")}
            description={t("output.autoSubmitHelp")}
            control={
              <Select
                aria-label={t("output.autoSubmit")}
                value={settings.autoSubmit}
                options={SUBMITS.map((s) => ({ value: s.value, label: t(s.key) }))}
                onChange={(autoSubmit) => saveSetting({ autoSubmit: autoSubmit as AutoSubmit })}
              />
            }
          />
          {platform !== "macos" && pasting && (
            <SettingRow
              label={t("output.pasteKey")}
              description={t("output.pasteKeyHelp")}
              control={
                <Select
                  aria-label={t("output.pasteKey")}
                  value={settings.pasteKey}
                  options={(["ctrlV", "shiftInsert", "ctrlShiftV"] as const).map((value) => ({
                    value,
                    label: pasteKeyLabel(value, t),
                  }))}
                  onChange={(pasteKey) => saveSetting({ pasteKey: pasteKey as PasteKey })}
                />
              }
            />
          )}
        </ListCard>
      </Section>

      <Section title={t("output.pill")}>
        <ListCard>
          <SettingRow
            label={t("output.pillPosition")}
            control={
              <SegmentedControl<OverlayPosition>
                label={t("output.pillPosition")}
                value={settings.overlayPosition}
                options={(["bottom", "top", "hidden"] as const).map((value) => ({
                  value,
                  label: t(`output.${value}`),
                }))}
                onChange={(overlayPosition) => saveSetting({ overlayPosition })}
              />
            }
          />
          <SettingRow
            label={t("output.pillStyle")}
            description={t("output.pillStyleHelp")}
            control={
              <SegmentedControl<OverlayStyle>
                label={t("output.pillStyle")}
                value={settings.overlayStyle}
                options={(["live", "compact"] as const).map((value) => ({ value, label: t(`output.${value}`) }))}
                onChange={(overlayStyle) => saveSetting({ overlayStyle })}
              />
            }
          />
        </ListCard>
      </Section>

      <Section title={t("output.advanced")}>
        <ListCard>
          <AfterCommand />
        </ListCard>
      </Section>
    </>
  );
}
