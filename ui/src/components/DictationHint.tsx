import { useTranslation } from "react-i18next";
import { fillSlots } from "../lib/fill-slots";
import { currentShortcutKeys, keyLabel, lockKeyLabel } from "../lib/shortcut-display";
import { KeyCaps } from "./KeyCaps";
import { useAppState } from "../shell/page-context";

export function DictationHint() {
  const { t } = useTranslation();
  const settings = useAppState((s) => s.settings);
  if (!settings) return null;
  const holdText = settings.shortcut.kind === "modifier" ? t("hint.hold") : t("hint.press");
  const separator = (
    <span aria-hidden="true" className="text-fg-3">
      ·
    </span>
  );
  return (
    <p className="flex flex-wrap items-center justify-center gap-x-2 gap-y-1 text-center text-[13px] text-fg-2">
      <span>{fillSlots(holdText, { key: <KeyCaps size="sm" keys={currentShortcutKeys(settings, t)} /> })}</span>
      {separator}
      <span>{fillSlots(t("hint.lock"), { key: <KeyCaps size="sm" keys={[lockKeyLabel(t)]} /> })}</span>
      {separator}
      <span>
        {fillSlots(t("hint.cancel"), { key: <KeyCaps size="sm" keys={[keyLabel(settings.cancelKey, t)]} /> })}
      </span>
    </p>
  );
}
