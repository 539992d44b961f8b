#pragma once

// The program's side of the events the page listens to. Payloads travel as compact
// JSON text written by their owners with every key in its fixed order; the desktop
// layer only delivers the text.

#include <cstdint>
#include <string>
#include <string_view>

namespace tobrin::app {

inline constexpr std::string_view kRecordingStateEvent = "recording-state";
inline constexpr std::string_view kLiveTextEvent = "live-text";
inline constexpr std::string_view kAudioLevelEvent = "audio-level";
inline constexpr std::string_view kTranscriptionDoneEvent = "transcription-done";
inline constexpr std::string_view kHistoryChangedEvent = "history-changed";
inline constexpr std::string_view kHistoryProgressEvent = "history-progress";
inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";
inline constexpr std::string_view kModelStatusChangedEvent = "model-status-changed";
inline constexpr std::string_view kModelDownloadProgressEvent = "model-download-progress";
inline constexpr std::string_view kKeyDiagnosticEvent = "key-diagnostic";
inline constexpr std::string_view kNoticeEvent = "notice";
inline constexpr std::string_view kTrayStatusEvent = "tray-status-changed";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "overlay";

// Where events leave the program. Callable from any thread and never blocking; a
// window that is gone or a page that does not listen drops the event silently.
class EventSink {
public:
    virtual ~EventSink() = default;
    // To the page of every window.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // To the page of one window, named by its label.
    virtual void emit_to(std::string_view window, std::string_view event, std::string payload_json) = 0;
};

// "history-changed" with a null payload: the page reads the history again.
void emit_history_changed(EventSink&);

enum class HistoryOperation { Clear, Import };

// "history-progress" {"operation":"clear"|"import","done","total"} after each batch of
// a long change of the history; the last batch's has done == total, and
// "history-changed" follows the change's end, also one a failure cut short.
void emit_history_progress(EventSink&, HistoryOperation, std::uint64_t done, std::uint64_t total);

enum class TrayHost { Absent, Present };

// {"hostPresent"}: whether a tray shows the program's icon and menu. The answer of
// "get_tray_status" and the payload of "tray-status-changed", sent to the main window
// each time a tray comes or goes.
std::string write_tray_status_json(TrayHost);

enum class LiveTextStage { Partial, Final };

// "live-text" {"text","final"}: a partial text while the user speaks, the stored text
// with Final once a dictation is done.
void emit_live_text(EventSink&, std::string_view text, LiveTextStage);

} // namespace tobrin::app
