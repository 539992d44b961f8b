import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { PageApi } from "../../bridge/page-api";
import { errorText, releaseMediaUrl } from "../../bridge/transport";
import { translate } from "../../i18n/page-language";
import { useShowToast } from "../../shell/page-context";

export interface RecordingPlayer {
  playing: boolean;
  toggle(): void;
  /** The row's audio element, once it has an address; null before the first play. */
  element: ReactNode;
}

/**
 * One player per row, made on the first click and kept while the row lives. The
 * address is a blob holding the whole recording, so it is given back as soon as
 * the row goes away; an address that arrives after that is given back at once.
 */
export function useRecordingPlayer(api: PageApi, entryId: number): RecordingPlayer {
  const [url, setUrl] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const audio = useRef<HTMLAudioElement | null>(null);
  const owned = useRef<string | null>(null);
  const alive = useRef(true);
  const asking = useRef(false);
  const playOnArrival = useRef(false);
  const showToast = useShowToast();
  const playFailed = useCallback(
    (error: unknown) => void showToast("error", translate("history.playFailed"), errorText(error)),
    [showToast],
  );

  const start = useCallback(
    (element: HTMLAudioElement) => {
      // Old engines answer play() with nothing instead of a promise.
      Promise.resolve(element.play()).catch((error: unknown) => {
        setPlaying(false);
        playFailed(error);
      });
    },
    [playFailed],
  );

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      const element = audio.current;
      if (element) {
        element.pause();
        element.removeAttribute("src");
      }
      if (owned.current) releaseMediaUrl(owned.current);
      owned.current = null;
    };
  }, []);

  useEffect(() => {
    if (url && playOnArrival.current && audio.current) {
      playOnArrival.current = false;
      start(audio.current);
    }
  }, [url, start]);

  const toggle = useCallback(() => {
    const element = audio.current;
    if (element) {
      if (element.paused) start(element);
      else element.pause();
      return;
    }
    if (asking.current) return;
    asking.current = true;
    api.historyAudioUrl(entryId).then(
      (address) => {
        asking.current = false;
        if (!address) return;
        if (!alive.current) {
          releaseMediaUrl(address);
          return;
        }
        owned.current = address;
        playOnArrival.current = true;
        setUrl(address);
      },
      (error: unknown) => {
        asking.current = false;
        if (alive.current) playFailed(error);
      },
    );
  }, [api, entryId, start, playFailed]);

  const element = url ? (
    <audio
      // Kept once made: React clears the ref before the row's clean-up runs.
      ref={(node) => {
        if (node) audio.current = node;
      }}
      src={url}
      preload="auto"
      data-entry-id={entryId}
      onPlay={() => setPlaying(true)}
      onPause={() => setPlaying(false)}
      onEnded={() => setPlaying(false)}
      className="hidden"
    />
  ) : null;

  return { playing, toggle, element };
}
