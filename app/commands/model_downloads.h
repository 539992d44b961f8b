#pragma once

// The downloads of local speech models as the page sees them: one download thread per
// model at a time, its progress as throttled "model-download-progress" events and its
// end as one "model-status-changed". The transfer itself (checksums, unpacking, the
// ready marker) is the speech back end's.
//
// Per model id:
//
//   idle --request--> running --cancel or deletion--> winding down
//     ^                  |                                 |
//     |                  |                                 +--request--> running (a new
//     +---- reported <---+---- the back end returned <-----+             thread, which
//                                                                        waits for the
//                                                                        old one)
// Invariants:
// 1. At most one download of an id is the current one; a request while it runs is
//    absorbed, a request while it winds down starts the next one (the user's latest
//    wish wins; the back end makes the new transfer wait for the old one to end).
// 2. Only the current download reports its end; one superseded by a newer request
//    reports nothing, so the page never sees "notDownloaded" after the newer
//    download's progress.
// 3. The record of an id and the events about its state change under one lock, so a
//    cancel's or a deletion's event and the download's closing event reach the page in
//    the order the states changed, and a completed download reports the model as it
//    lies on disk then: a model that finished just before a cancel stays "ready", one
//    deleted just after it finished ends "notDownloaded".

#include "tobrin-engine/store_ui.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tobrin::app {
class Core;
class EventSink;
} // namespace tobrin::app

namespace tobrin::app::commands {

// "model-status-changed" {"id","status"} to every window.
void emit_model_status(EventSink&, std::string_view id, const engine::UiModelStatus&);

// Starts the download of `id` on a thread of its own unless one is running; returns
// at once. Progress and outcome reach the page as events.
void start_model_download(const std::shared_ptr<Core>&, std::string_view id);

// Asks the running download of `id` to stop and tells the page it is no longer being
// downloaded. With none running, the page is told the model's real state: a cancel
// never makes an installed model look missing.
void cancel_model_download(Core&, std::string_view id);

// Before a deletion, which stops the model's download: a request made while the
// deletion runs then starts a new download instead of being absorbed by the dying one.
void note_model_deletion(std::string_view id);

// After a deletion: "notDownloaded", ordered with the closing event of a download that
// completed just before the deletion removed it, so the page's last word is this one.
void announce_model_deleted(Core&, std::string_view id);

// Whether the current download of `id` was cancelled or deleted and has not ended yet:
// the back end still counts it as downloading, the page was told it is not.
bool model_download_winding_down(std::string_view id);

// Whether a download of `id` is the current one (for tests and diagnostics).
bool model_download_running(std::string_view id);

// Starts the download of the model that identifies the spoken language for the
// selected local model, when that model needs one and it is not installed.
void ensure_language_id_model(const std::shared_ptr<Core>&);

inline constexpr std::chrono::milliseconds kProgressEventSpacing { 250 };

// Which progress reports become events: the first at once, then at most one per
// kProgressEventSpacing, and always the one that reaches the total.
class ProgressThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ProgressThrottle(Clock now = std::chrono::steady_clock::now);

    bool should_emit(std::uint64_t downloaded, std::uint64_t total);

private:
    Clock m_now;
    std::chrono::steady_clock::time_point m_last_emit;
};

} // namespace tobrin::app::commands
