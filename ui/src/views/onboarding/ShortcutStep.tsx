import { Hand, Lock, TextCursor, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Card, ListCard } from "../../components/Card";
import { KeyCaps } from "../../components/KeyCaps";
import { SettingRow } from "../../components/SettingRow";
import { ShortcutCapture } from "../../components/ShortcutCapture";
import { Slider } from "../../components/Slider";
import { fillSlots } from "../../lib/fill-slots";
import { currentShortcutKeys, lockKeyLabel } from "../../lib/shortcut-display";
import { holdDelaySeconds } from "../settings/shortcut/how-it-works";
import { StepHeading } from "./StepHeading";
import { useAppState, useSaveSetting } from "../../shell/page-context";

function Tile({ Icon, title, body }: { Icon: LucideIcon; title: string; body: ReactNode }) {
  return (
    <Card className="p-3.5">
      <span className="flex size-8 items-center justify-center rounded-lg bg-accent-soft text-accent-text">
        <Icon size={18} aria-hidden="true" />
      </span>
      <p className="mt-2.5 text-[13.5px] font-semibold text-fg">{title}</p>
      <p className="mt-1 text-[12.5px] leading-relaxed text-fg-2">{body}</p>
    </Card>
  );
}

export function ShortcutStep() {
  const { t } = useTranslation();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  if (!settings) return null;
  const delay = t("units.seconds", { v: holdDelaySeconds(settings.holdDelayMs) });
  return (
    <>
      <StepHeading title={t("onboarding.shortcutTitle")} body={t("onboarding.shortcutBody")} />
      <Card className="mb-4 flex justify-center py-3">
        <ShortcutCapture large />
      </Card>
      <div className="mb-4 grid grid-cols-3 gap-2.5">
        <Tile
          Icon={Hand}
          title={t("onboarding.holdTitle")}
          body={fillSlots(t("onboarding.holdBody"), {
            key: <KeyCaps size="sm" keys={currentShortcutKeys(settings, t)} />,
          })}
        />
        <Tile
          Icon={Lock}
          title={t("onboarding.lockTitle")}
          body={fillSlots(t("onboarding.lockBody"), { key: <KeyCaps size="sm" keys={[lockKeyLabel(t)]} /> })}
        />
        <Tile Icon={TextCursor} title={t("onboarding.releaseTitle")} body={t("onboarding.releaseBody")} />
      </div>
      <ListCard>
        <SettingRow
          label={t("shortcut.holdDelay")}
          description={t("shortcut.holdDelayHelp")}
          htmlFor="ob-hold"
          stacked
          control={
            <Slider
              id="ob-hold"
              label={t("shortcut.holdDelay")}
              min={200}
              max={3000}
              step={50}
              value={settings.holdDelayMs}
              format={() => delay}
              onChange={(holdDelayMs) => saveSetting({ holdDelayMs })}
            />
          }
        />
      </ListCard>
    </>
  );
}
