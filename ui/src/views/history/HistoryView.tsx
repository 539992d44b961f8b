import { FileHeadphone, History, Search, Star, Upload } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { PageApi } from "../../bridge/page-api";
import { errorText } from "../../bridge/transport";
import type { UiHistoryEntry } from "../../bridge/types";
import { Button } from "../../components/Button";
import { Card } from "../../components/Card";
import { EmptyState } from "../../components/EmptyState";
import { PageHeader } from "../../components/PageHeader";
import { SegmentedControl } from "../../components/SegmentedControl";
import { Spinner } from "../../components/Spinner";
import { TextField } from "../../components/TextField";
import { fillSlots } from "../../lib/fill-slots";
import { formatCount } from "../../lib/format";
import { HistoryEntryRow } from "./HistoryEntryRow";
import { HistoryProgress } from "./HistoryProgress";
import { dayLabel, fileNameOf, groupByDay, HISTORY_PAGE_LIMIT, isAudioPath, SEARCH_WAIT_MS } from "./history-rules";
import { useLatestOnly } from "./latest-only";
import { useApi, useShowToast } from "../../shell/page-context";

type Filter = "all" | "starred";

interface Listing {
  entries: UiHistoryEntry[];
  total: number;
  /** When the answer came: "Today" and "Yesterday" are named from there. */
  at: number;
}

/**
 * Files being transcribed. Several can run at once (drops are not blocked), so
 * the busy card stays until the last of them has ended and names the newest.
 */
function useFileTranscriptions(api: PageApi) {
  const { t } = useTranslation();
  const showToast = useShowToast();
  const [running, setRunning] = useState<{ count: number; newest: string | null }>({ count: 0, newest: null });

  const transcribe = useCallback(
    (path: string) => {
      if (!isAudioPath(path)) {
        showToast("warning", t("history.notAudio"));
        return;
      }
      const name = fileNameOf(path);
      setRunning((r) => ({ count: r.count + 1, newest: name }));
      api
        .transcribeFile(path)
        .then(
          () => showToast("success", t("history.fileDone")),
          (error: unknown) => showToast("error", t("history.fileFailed"), errorText(error)),
        )
        .finally(() => setRunning((r) => (r.count <= 1 ? { count: 0, newest: null } : { ...r, count: r.count - 1 })));
    },
    [api, t, showToast],
  );

  return { busyFile: running.count > 0 ? running.newest : null, transcribe };
}

export function HistoryView() {
  const { t, i18n } = useTranslation();
  const api = useApi();
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [listing, setListing] = useState<Listing | null>(null);
  const sequence = useLatestOnly();
  const { busyFile, transcribe } = useFileTranscriptions(api);

  // Sent as typed: the core trims the search itself.
  const load = useCallback(() => {
    void sequence.run(
      () => api.listHistory({ search, starredOnly: filter === "starred", limit: HISTORY_PAGE_LIMIT }),
      (page) => setListing({ entries: page.entries, total: page.total, at: Date.now() }),
    );
  }, [api, sequence, search, filter]);

  // Every change of the query waits again, so fast typing sends one query.
  useEffect(() => {
    const timer = setTimeout(load, SEARCH_WAIT_MS);
    return () => clearTimeout(timer);
  }, [load]);

  useEffect(() => api.onHistoryChanged(load), [api, load]);
  useEffect(
    () =>
      api.onFileDrop((paths) => {
        // Only the first of several dropped files is transcribed.
        if (paths[0] !== undefined) transcribe(paths[0]);
      }),
    [api, transcribe],
  );

  const pick = () => {
    api.pickFile("audio").then(
      (path) => path && transcribe(path),
      () => {},
    );
  };

  const searching = search.trim() !== "" || filter === "starred";
  return (
    <>
      <PageHeader
        title={t("history.title")}
        subtitle={
          listing
            ? t("history.count", { count: listing.total, n: formatCount(listing.total, i18n.language) })
            : undefined
        }
        actions={
          <Button icon={<Upload size={15} aria-hidden="true" />} disabled={busyFile !== null} onClick={pick}>
            {t("history.transcribeFile")}
          </Button>
        }
      />
      <div className="mb-4 flex items-center gap-3">
        <TextField
          type="search"
          className="flex-1"
          placeholder={t("history.search")}
          aria-label={t("history.search")}
          leading={<Search size={15} aria-hidden="true" />}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <SegmentedControl<Filter>
          label={t("history.filter")}
          value={filter}
          onChange={setFilter}
          options={[
            { value: "all", label: t("history.all") },
            { value: "starred", label: t("history.starred"), icon: <Star size={13} aria-hidden="true" /> },
          ]}
        />
      </div>
      <HistoryProgress />
      {busyFile !== null ? (
        <Card className="mb-4 flex items-center gap-2.5 px-4 py-3 text-[13px] text-fg">
          <Spinner size={16} className="shrink-0 text-accent-text" />
          <span className="min-w-0 break-words">{t("history.transcribing", { name: busyFile })}</span>
        </Card>
      ) : (
        <div className="mb-4 flex items-center gap-2 rounded-xl border border-dashed border-line-strong px-4 py-2.5 text-[12.5px] text-fg-2">
          <FileHeadphone size={16} aria-hidden="true" className="shrink-0" />
          <span>
            {fillSlots(t("history.dropHint"), {
              pick: (
                <button type="button" onClick={pick} className="font-medium text-accent-text hover:underline">
                  {t("history.pickFile")}
                </button>
              ),
            })}
          </span>
        </div>
      )}
      {listing === null ? (
        <div className="flex justify-center py-12 text-fg-2">
          <Spinner size={20} />
        </div>
      ) : listing.entries.length === 0 ? (
        <Card>
          {searching ? (
            <EmptyState
              icon={<Search size={20} aria-hidden="true" />}
              title={t("history.noResults")}
              body={t("history.noResultsBody")}
            />
          ) : (
            <EmptyState
              icon={<History size={20} aria-hidden="true" />}
              title={t("history.emptyTitle")}
              body={t("history.emptyBody")}
            />
          )}
        </Card>
      ) : (
        <div className="flex flex-col gap-5">
          {groupByDay(listing.entries).map((group) => {
            const label = dayLabel(group.day, listing.at, i18n.language, t);
            return (
              <section key={group.day} aria-label={label}>
                <h2 className="mb-2 text-[12px] font-semibold tracking-wider text-fg-2 uppercase">{label}</h2>
                <Card className="overflow-hidden">
                  <ul className="divide-y divide-line">
                    {group.entries.map((entry) => (
                      <HistoryEntryRow key={entry.id} entry={entry} />
                    ))}
                  </ul>
                </Card>
              </section>
            );
          })}
        </div>
      )}
    </>
  );
}
