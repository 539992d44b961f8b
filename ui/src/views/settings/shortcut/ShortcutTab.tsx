import { Plus } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ActivationMode, CancelKey, UiProfile, UiSettings } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { KeyCaps } from "../../../components/KeyCaps";
import { Section } from "../../../components/Section";
import { SegmentedControl } from "../../../components/SegmentedControl";
import { Select } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { ShortcutCapture } from "../../../components/ShortcutCapture";
import { Slider } from "../../../components/Slider";
import { fillSlots } from "../../../lib/fill-slots";
import { currentShortcutKeys, keyLabel, lockKeyLabel } from "../../../lib/shortcut-display";
import { currentSettings } from "../../../stores/app-store";
import { holdDelaySeconds, howItWorks, type HowSlot } from "./how-it-works";
import { KeyboardAccessNotice } from "./KeyboardAccessNotice";
import { ProfileCard } from "./ProfileCard";
import { useAppState, usePageStores, useSaveSetting } from "../../../shell/page-context";
import { MODE_LABELS } from "./mode-labels";

export const MAX_PROFILES = 2;
const MODES: ActivationMode[] = ["holdLock", "toggle", "holdOnly"];
const CANCEL_KEYS: CancelKey[] = ["Escape", "Backspace", "F12"];

export function newProfile(settings: Pick<UiSettings, "spokenLanguages">): UiProfile {
  return {
    name: "",
    shortcut: null,
    spokenLanguages: [...settings.spokenLanguages],
    engineMode: "local",
    modelId: null,
    cleanupPromptId: null,
  };
}

function HowItWorks({ settings }: { settings: UiSettings }) {
  const { t } = useTranslation();
  const slot = (which: HowSlot): ReactNode => {
    switch (which) {
      case "shortcutKeys":
        return <KeyCaps size="sm" keys={currentShortcutKeys(settings, t)} />;
      case "lockKey":
        return <KeyCaps size="sm" keys={[lockKeyLabel(t)]} />;
      case "cancelKey":
        return <KeyCaps size="sm" keys={[keyLabel(settings.cancelKey, t)]} />;
      case "delay":
        return (
          <span className="font-medium text-fg">
            {t("units.seconds", { v: holdDelaySeconds(settings.holdDelayMs) })}
          </span>
        );
    }
  };
  return (
    <ListCard>
      {howItWorks(settings).map((step, index) => (
        <div key={step.key} className="flex items-start gap-3 px-4 py-2.5 text-[13px] text-fg">
          <span className="mt-[3px] flex size-5 shrink-0 items-center justify-center rounded-full bg-surface-2 text-[11px] font-semibold text-fg-2">
            {index + 1}
          </span>
          <p className="min-w-0 leading-[26px]">
            {fillSlots(
              t(step.key),
              Object.fromEntries(Object.entries(step.slots).map(([name, which]) => [name, slot(which)])),
            )}
          </p>
        </div>
      ))}
    </ListCard>
  );
}

export function ShortcutTab() {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const app = usePageStores().app;
  const settings = useAppState((s) => s.settings);
  if (!settings) return null;
  const delayText = t("units.seconds", { v: holdDelaySeconds(settings.holdDelayMs) });

  return (
    <>
      <KeyboardAccessNotice />
      <Section title={t("shortcut.title")} description={t("shortcut.help")}>
        <ListCard>
          <SettingRow label={t("shortcut.trigger")} control={<ShortcutCapture />} />
          <SettingRow
            label={t("shortcut.mode")}
            description={t("shortcut.modeHelp")}
            stacked
            control={
              <SegmentedControl
                label={t("shortcut.mode")}
                value={settings.activationMode}
                options={MODES.map((mode) => ({
                  value: mode,
                  label: t(MODE_LABELS[mode]),
                }))}
                onChange={(activationMode) => saveSetting({ activationMode })}
              />
            }
          />
          <SettingRow
            label={t("shortcut.holdDelay")}
            description={t("shortcut.holdDelayHelp")}
            htmlFor="hold-delay"
            stacked
            control={
              <Slider
                id="hold-delay"
                label={t("shortcut.holdDelay")}
                min={200}
                max={3000}
                step={50}
                value={settings.holdDelayMs}
                format={() => delayText}
                onChange={(holdDelayMs) => saveSetting({ holdDelayMs })}
              />
            }
          />
          <SettingRow
            label={t("shortcut.cancelKey")}
            description={t("shortcut.cancelKeyHelp")}
            control={
              <Select
                aria-label={t("shortcut.cancelKey")}
                value={settings.cancelKey}
                options={CANCEL_KEYS.map((key) => ({ value: key, label: keyLabel(key, t) }))}
                onChange={(cancelKey) => saveSetting({ cancelKey: cancelKey as CancelKey })}
              />
            }
          />
        </ListCard>
      </Section>

      <Section title={t("shortcut.howTitle")}>
        <HowItWorks settings={settings} />
      </Section>

      <Section
        title={t("shortcut.profiles")}
        description={t("shortcut.profilesHelp")}
        action={
          settings.profiles.length < MAX_PROFILES ? (
            <Button
              size="sm"
              icon={<Plus size={14} aria-hidden="true" />}
              onClick={() => {
                const now = currentSettings(app);
                saveSetting({ profiles: [...now.profiles, newProfile(now)] });
              }}
            >
              {t("shortcut.addProfile")}
            </Button>
          ) : undefined
        }
      >
        <div className="flex flex-col gap-3">
          {settings.profiles.map((profile, index) => (
            // Profiles have no id; a profile's place is what the core knows it by ("profile 2").
            <ProfileCard key={index} profile={profile} index={index} />
          ))}
        </div>
      </Section>

      <Section>
        <ListCard>
          <SettingRow
            label={t("shortcut.pasteLast")}
            description={t("shortcut.pasteLastHelp")}
            control={
              <ShortcutCapture
                value={settings.pasteLastShortcut}
                onChange={(pasteLastShortcut) => saveSetting({ pasteLastShortcut })}
              />
            }
          />
        </ListCard>
      </Section>
    </>
  );
}
