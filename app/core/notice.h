#pragma once

// Outcomes of background work (a dictation, a paste, a download, an import) reach the
// user as notices: logged, and sent to the page as "notice", which turns the code into
// a message in the user's language. The program never opens a dialog for them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::app {

class Core;
class EventSink;

enum class NoticeKind { Info, Success, Warning, Error };

// "info", "success", "warning", "error".
std::string_view notice_kind_word(NoticeKind);

struct Notice {
    NoticeKind kind { NoticeKind::Info };
    std::string code;                  // snake_case; also the key of the page's text
    std::optional<std::string> detail; // for the user or the log, e.g. an error message

    static Notice info(std::string code, std::optional<std::string> detail = std::nullopt);
    static Notice success(std::string code, std::optional<std::string> detail = std::nullopt);
    static Notice warning(std::string code, std::optional<std::string> detail = std::nullopt);
    static Notice error(std::string code, std::optional<std::string> detail = std::nullopt);
    bool operator==(const Notice&) const = default;
};

// Codes the shell itself emits. Delivery of a text:
inline constexpr std::string_view kNoticeCopied = "copied";                           // success: copy-only mode
inline constexpr std::string_view kNoticeInserted = "inserted";                       // success: pasted or typed
inline constexpr std::string_view kNoticeCopiedNoPermission = "copied_no_permission"; // warning: "keyboard input: {}"
inline constexpr std::string_view kNoticeInsertFailed = "insert_failed";              // warning: "clipboard: {}"
// The tray's update check; the detail is the offered version.
inline constexpr std::string_view kNoticeUpdateAvailable = "update_available";      // info
inline constexpr std::string_view kNoticeUpdateCheckFailed = "update_check_failed"; // error: why

// {"kind","code"} and "detail" only when there is one: the member is left out, never
// null.
std::string write_notice_json(const Notice&);

// Logs the notice under `tobrin_lib::state` (warnings and errors at WARN with their
// detail, the others at INFO with the code alone) and sends "notice" to every window.
// Callable from any thread; takes no lock.
void emit_notice(EventSink&, const Notice&);
void emit_notice(Core&, const Notice&);

inline constexpr std::chrono::seconds kNoticeDelay { 2 };

// Sends the notice kNoticeDelay from now, on the main thread: for notices that must not
// arrive before the page that shows them has loaded. When the main loop has ended the
// notice goes out at once rather than being lost.
void emit_notice_later(const std::shared_ptr<Core>&, Notice);

} // namespace tobrin::app
