/*
 * Puts a dictation's text where the user is typing and reports the result as a notice.
 * deliver_text derives the options from the settings, takes the inserter's turn, tries the
 * insertion and falls back to a plain clipboard copy if that fails. paste_last_entry sends a
 * stored history entry down the same path, and paste_last_thread_main wraps it for a thread of its
 * own.
 */
#include "app/delivery/delivery.h"

#include "app/core/core.h"
#include "app/core/notice.h"
#include "app/delivery/text_inserter.h"
#include "tobrin-base/log.h"
#include "tobrin-base/unicode_text.h"

namespace tobrin::app {

namespace {

constexpr std::string_view kDeliveryLog = "tobrin_lib::dictation";

std::optional<SubmitKey> submit_key(const std::optional<store::AutoSubmit>& auto_submit)
{
    if (!auto_submit)
        return std::nullopt;
    switch (*auto_submit) {
    case store::AutoSubmit::Enter: return SubmitKey::Enter;
    case store::AutoSubmit::CtrlEnter: return SubmitKey::CtrlEnter;
    case store::AutoSubmit::ShiftEnter: return SubmitKey::ShiftEnter;
    }
    // Reached only for a value that matches none of the cases; it then means that no key is
    // pressed.
    return std::nullopt;
}

std::string failure_detail(const InsertError& error)
{
    // Every kind other than Input is labelled as a clipboard failure.
    return fmt::format("{}: {}", error.kind() == InsertErrorKind::Input ? "keyboard input" : "clipboard",
                       error.message());
}

} // namespace

InsertOptions insert_options(const store::Settings& settings)
{
    return { settings.clipboard_restore_delay_ms, submit_key(settings.auto_submit), settings.insert_mode,
             settings.paste_key, settings.trailing_space };
}

void deliver_text(Core& core, const store::Settings& settings, std::string_view text)
{
    // White space is judged on a trimmed view only; text that passes is inserted with its own
    // leading and trailing space intact.
    if (base::trim_unicode_white_space(text).empty()) {
        TOBRIN_LOG_DEBUG(kDeliveryLog, "nothing to deliver: the text is blank");
        return;
    }
    auto options = insert_options(settings);
    auto& inserter = core.inserter();
    // Both start out as successes, and `copied` is assigned only after a failed insertion. Keeping
    // them apart preserves the first error for the notice after the copy has been tried.
    std::expected<void, InsertError> inserted;
    std::expected<void, InsertError> copied;
    {
        // The copy after a failure belongs to the same turn: another delivery coming
        // between the two would find its clipboard replaced by this text.
        auto turn = inserter.take_turn();
        inserted = inserter.insert_text(turn, text, options);
        if (!inserted)
            copied = inserter.insert_text(turn, text, copy_only_insert_options());
    }
    // The turn ended with the block above, so no other delivery waits while the notice is sent.
    if (inserted) {
        bool copy_only = options.mode == store::InsertMode::CopyOnly;
        emit_notice(core, Notice::success(std::string(copy_only ? kNoticeCopied : kNoticeInserted)));
        return;
    }
    const auto& error = inserted.error();
    // With both attempts failed the text is nowhere, so this is an error carrying both messages,
    // such as "keyboard input: denied; copy to the clipboard: busy".
    if (!copied) {
        emit_notice(core, Notice::error(std::string(kNoticeInsertFailed),
                                        fmt::format("{}; copy to the clipboard: {}", failure_detail(error),
                                                    copied.error().message())));
        return;
    }
    // The copy worked here, so the text is on the clipboard and a warning is enough. The code
    // tells a keyboard failure from a clipboard one.
    auto code = error.kind() == InsertErrorKind::Input ? kNoticeCopiedNoPermission : kNoticeInsertFailed;
    emit_notice(core, Notice::warning(std::string(code), failure_detail(error)));
}

void paste_last_entry(Core& core)
{
    auto page = core.history().list_entries({ std::nullopt, false, 1, 0 });
    if (!page) {
        TOBRIN_LOG_WARN(kDeliveryLog, "paste last: {}", page.error().message());
        return;
    }
    if (page->entries.empty()) {
        TOBRIN_LOG_INFO(kDeliveryLog, "paste last: history is empty");
        return;
    }
    // This refers into `page`, which must stay alive until deliver_text returns because the text
    // is passed on as a view. Only the id is logged, not the text.
    const auto& entry = page->entries.front();
    TOBRIN_LOG_INFO(kDeliveryLog, "pasting the last dictation again (entry {})", entry.id);
    // The current settings apply, not those in force when the entry was dictated.
    deliver_text(core, core.snapshot_settings(), entry.text);
}

void paste_last_thread_main(std::shared_ptr<Core> core)
{
    paste_last_entry(*core);
    // The pointer is taken by value to keep the Core alive during the paste, and this thread's
    // share is given up here, before the function returns.
    core.reset();
}

} // namespace tobrin::app
