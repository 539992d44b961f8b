/*
 * Gives a notice one path to the log and the page: the Core overload of emit_notice passes
 * core.events() to the EventSink overload, which logs and then emits the text from
 * write_notice_json. emit_notice_later joins that path through run_later, or directly when nothing
 * can be scheduled. No state is kept between calls.
 */
#include "app/core/notice.h"

#include "app/core/core.h"
#include "app/core/events.h"
#include "tobrin-base/json_text.h"
#include "tobrin-base/log.h"

#include <nlohmann/json.hpp>

namespace tobrin::app {

namespace {

constexpr std::string_view kNoticeLog = "tobrin_lib::state";

} // namespace

std::string_view notice_kind_word(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::Info: return "info";
    case NoticeKind::Success: return "success";
    case NoticeKind::Warning: return "warning";
    case NoticeKind::Error: return "error";
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast; it then
    // reads as info.
    return "info";
}

Notice Notice::info(std::string code, std::optional<std::string> detail)
{
    return { NoticeKind::Info, std::move(code), std::move(detail) };
}

Notice Notice::success(std::string code, std::optional<std::string> detail)
{
    return { NoticeKind::Success, std::move(code), std::move(detail) };
}

Notice Notice::warning(std::string code, std::optional<std::string> detail)
{
    return { NoticeKind::Warning, std::move(code), std::move(detail) };
}

Notice Notice::error(std::string code, std::optional<std::string> detail)
{
    return { NoticeKind::Error, std::move(code), std::move(detail) };
}

std::string write_notice_json(const Notice& notice)
{
    nlohmann::ordered_json payload;
    payload["kind"] = notice_kind_word(notice.kind);
    payload["code"] = notice.code;
    // Presence decides here, not content: an empty detail is still written as an empty string,
    // whereas the log line in emit_notice treats it as absent.
    if (notice.detail)
        payload["detail"] = *notice.detail;
    return base::compact_json(payload);
}

void emit_notice(EventSink& events, const Notice& notice)
{
    // The detail of a success may be user content (a file name, a count); only
    // problems carry theirs into the log.
    bool problem = notice.kind == NoticeKind::Warning || notice.kind == NoticeKind::Error;
    if (problem && notice.detail && !notice.detail->empty())
        TOBRIN_LOG_WARN(kNoticeLog, "notice {} {}", notice.code, *notice.detail);
    else if (problem)
        TOBRIN_LOG_WARN(kNoticeLog, "notice {}", notice.code);
    else
        TOBRIN_LOG_INFO(kNoticeLog, "notice {}", notice.code);
    events.emit(kNoticeEvent, write_notice_json(notice));
}

void emit_notice(Core& core, const Notice& notice)
{
    emit_notice(core.events(), notice);
}

void emit_notice_later(const std::shared_ptr<Core>& core, Notice notice)
{
    // The lambda holds its own copy, leaving `notice` intact for the fallback below. It gets Core
    // as an argument instead of capturing `core`, which would keep Core alive while the step
    // waits.
    if (run_later(core, kNoticeDelay, [notice](Core& alive) { emit_notice(alive, notice); }))
        return;
    TOBRIN_LOG_WARN(kNoticeLog, "no main loop for a delayed notice; sending it now");
    emit_notice(*core, notice);
}

} // namespace tobrin::app
