import { FileAudio, Mic, RotateCcw, Square, Volume2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CatalogKey } from "../../../i18n/catalog-keys";
import { errorText } from "../../../bridge/transport";
import type { OtherAudio, SoundKind, UiInputDevice } from "../../../bridge/types";
import { Button } from "../../../components/Button";
import { ListCard } from "../../../components/Card";
import { IconButton } from "../../../components/IconButton";
import { Section } from "../../../components/Section";
import { Select } from "../../../components/Select";
import { SettingRow } from "../../../components/SettingRow";
import { Slider } from "../../../components/Slider";
import { Toggle } from "../../../components/Toggle";
import { translate } from "../../../i18n/page-language";
import { withStoredOption } from "../select-options";
import { InputLevelMeter } from "./InputLevelMeter";
import { useMicTest } from "./use-mic-test";
import { useApi, useAppState, usePageStores, useSaveSetting, useShowToast } from "../../../shell/page-context";

const OTHER_AUDIO: OtherAudio[] = ["keep", "pause", "mute"];
const OTHER_AUDIO_LABELS = {
  keep: "sound.otherAudioKeep",
  pause: "sound.otherAudioPause",
  mute: "sound.otherAudioMute",
} as const satisfies Record<OtherAudio, CatalogKey>;
const SOUND_KINDS: SoundKind[] = ["start", "stop", "cancel"];
const SOUND_ERRORS = ["too_large", "too_long", "unreadable"] as const;

/** The detail of a refused sound: the catalog's words for a known code, else the core's text. */
export function soundErrorDetail(error: unknown): string {
  const text = errorText(error).replace(/^Error: /, "");
  const code = SOUND_ERRORS.find((c) => c === text);
  return code ? translate(`sound.error.${code}`) : text;
}

/** Choosing and resetting a custom sound; the core answers with the settings that now hold. */
function useSoundFiles() {
  const api = useApi();
  const app = usePageStores().app;
  const showToast = useShowToast();
  const choose = async (kind: SoundKind) => {
    let path: string | null;
    try {
      path = await api.pickFile("sound");
    } catch {
      return;
    }
    if (path === null) return;
    try {
      app.getState().setSettings(await api.setCustomSound(kind, path));
    } catch (error) {
      showToast("error", translate("sound.setFailed"), soundErrorDetail(error));
    }
  };
  const reset = async (kind: SoundKind) => {
    try {
      app.getState().setSettings(await api.resetCustomSound(kind));
    } catch {
      // The user's sound stays; nothing else changed.
    }
  };
  return { choose, reset };
}

function useInputDevices(): { devices: UiInputDevice[]; loaded: boolean } {
  const api = useApi();
  const [state, setState] = useState<{ devices: UiInputDevice[]; loaded: boolean }>({ devices: [], loaded: false });
  useEffect(() => {
    let alive = true;
    api.listInputDevices().then(
      (devices) => alive && setState({ devices, loaded: true }),
      () => alive && setState({ devices: [], loaded: true }),
    );
    return () => {
      alive = false;
    };
  }, [api]);
  return state;
}

export function SoundTab() {
  const { t } = useTranslation();
  const api = useApi();
  const soundFiles = useSoundFiles();
  const saveSetting = useSaveSetting();
  const settings = useAppState((s) => s.settings);
  const { devices, loaded } = useInputDevices();
  const { testing, setTesting } = useMicTest(settings?.microphoneId ?? null);
  if (!settings) return null;

  const micValue = settings.microphoneId ?? "";
  // Until the list has come the stored microphone is simply named; after, it is marked missing.
  const missingMic = loaded ? t("settings.unavailable", { name: micValue }) : micValue;
  const micOptions = withStoredOption(
    [{ value: "", label: t("sound.systemDefault") }, ...devices.map((d) => ({ value: d.id, label: d.name }))],
    micValue,
    missingMic,
  );

  return (
    <>
      <Section title={t("sound.micTitle")}>
        <ListCard>
          <SettingRow
            label={t("sound.mic")}
            control={
              <Select
                className="w-60"
                aria-label={t("sound.mic")}
                value={micValue}
                options={micOptions}
                onChange={(id) => saveSetting({ microphoneId: id === "" ? null : id })}
              />
            }
          >
            <div className="flex items-center gap-3">
              <InputLevelMeter active={testing} label={t("sound.level")} />
              <Button
                size="sm"
                icon={
                  testing ? (
                    <Square size={12} aria-hidden="true" fill="currentColor" />
                  ) : (
                    <Mic size={14} aria-hidden="true" />
                  )
                }
                onClick={() => setTesting(!testing)}
              >
                {testing ? t("sound.stopTest") : t("sound.test")}
              </Button>
            </div>
            <p className="mt-1.5 text-[12px] text-fg-2">{testing ? t("sound.testing") : t("sound.testHelp")}</p>
          </SettingRow>
          <SettingRow
            label={t("sound.keepMic")}
            description={t("sound.keepMicHelp")}
            htmlFor="keep-mic"
            control={
              <Toggle
                id="keep-mic"
                checked={settings.keepMicReady}
                onChange={(keepMicReady) => saveSetting({ keepMicReady })}
              />
            }
          />
          <SettingRow
            label={t("sound.otherAudio")}
            description={t("sound.otherAudioHelp")}
            control={
              <Select
                aria-label={t("sound.otherAudio")}
                value={settings.otherAudio}
                options={OTHER_AUDIO.map((value) => ({
                  value,
                  label: t(OTHER_AUDIO_LABELS[value]),
                }))}
                onChange={(otherAudio) => saveSetting({ otherAudio: otherAudio as OtherAudio })}
              />
            }
          />
        </ListCard>
      </Section>

      <Section title={t("sound.feedbackTitle")}>
        <ListCard>
          <SettingRow
            label={t("sound.sounds")}
            description={t("sound.soundsHelp")}
            htmlFor="sounds"
            control={
              <Toggle
                id="sounds"
                checked={settings.soundsEnabled}
                onChange={(soundsEnabled) => saveSetting({ soundsEnabled })}
              />
            }
          />
          {settings.soundsEnabled && (
            <SettingRow
              label={t("sound.volume")}
              control={
                <div className="flex items-center gap-2">
                  <Slider
                    label={t("sound.volume")}
                    min={0}
                    max={100}
                    step={5}
                    value={Math.round(settings.soundVolume * 100)}
                    format={(value) => `${value}%`}
                    onChange={(value) => saveSetting({ soundVolume: value / 100 })}
                  />
                  <Button
                    size="sm"
                    variant="ghost"
                    icon={<Volume2 size={14} aria-hidden="true" />}
                    onClick={() => void api.playTestSound().catch(() => {})}
                  >
                    {t("sound.play")}
                  </Button>
                </div>
              }
            />
          )}
        </ListCard>
      </Section>

      {settings.soundsEnabled && (
        <Section title={t("sound.customTitle")} description={t("sound.customHelp")}>
          <ListCard>
            {SOUND_KINDS.map((kind) => {
              const file = settings.customSounds[kind];
              return (
                <SettingRow
                  key={kind}
                  label={t(`sound.kind.${kind}`)}
                  description={file ?? t("sound.default")}
                  control={
                    <div className="flex items-center gap-1">
                      <IconButton
                        size="sm"
                        label={t("sound.play")}
                        icon={<Volume2 size={15} aria-hidden="true" />}
                        onClick={() => void api.previewSound(kind).catch(() => {})}
                      />
                      {file !== null && (
                        <IconButton
                          size="sm"
                          label={t("sound.reset")}
                          icon={<RotateCcw size={15} aria-hidden="true" />}
                          onClick={() => void soundFiles.reset(kind)}
                        />
                      )}
                      <Button
                        size="sm"
                        icon={<FileAudio size={14} aria-hidden="true" />}
                        onClick={() => void soundFiles.choose(kind)}
                      >
                        {t("sound.choose")}
                      </Button>
                    </div>
                  }
                />
              );
            })}
          </ListCard>
        </Section>
      )}
    </>
  );
}
