/*
 * Puts a text into the focused application by clipboard paste or synthesized keys, or only leaves
 * it on the clipboard. insert_text normalizes the text, and insert_prepared picks the route and
 * then lets submit press the final key once the text went through. Callers are serialized by
 * numbered tickets, and since the clipboard and key members have no lock of their own, they may be
 * touched only while holding a Turn. Both pasting and typing get their key connection from keys(),
 * which opens it on demand and keeps it across insertions until a refused request marks it for
 * dropping.
 */
#include "app/delivery/text_inserter.h"

#include "desktop/clipboard.h"
#include "platform/keyboard_output.h"
#include "tobrin-base/log.h"
#include "tobrin-base/unicode_text.h"
#include "tobrin-base/utf8.h"

#include <cassert>
#include <thread>

namespace tobrin::app {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTextInserterLog = "tobrin_lib::dictation";

// Attempts at putting the text on the clipboard before a paste, and the pause between
// them. Owning the X selection takes effect at once, so the text is checked straight
// after each attempt; the pause only spaces out a retry.
constexpr int kClipboardAttempts = 5;
constexpr auto kClipboardRetryPause = 30ms;
constexpr auto kSubmitPause = 40ms;

// Drops a CR only when an LF directly follows, so a lone CR survives. It is a single pass over the
// input: "a\r\nb" becomes "a\nb", while "\r\r\n" becomes "\r\n".
std::string without_carriage_return_line_feeds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

// Decodes from the front because characters vary in byte length; after the loop `white` holds the
// verdict on the last one. Empty text and a malformed last sequence both give false.
bool ends_in_white_space(std::string_view text)
{
    bool white = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto decoded = base::decode_utf8(text.substr(pos));
        white = decoded.well_formed() && base::is_unicode_white_space(decoded.code_point);
        pos += decoded.size;
    }
    return white;
}

} // namespace

// The mode makes insert_prepared return before submit, so the delay and paste key here have no
// effect. With trailing_space false, no space is added to the copied text.
InsertOptions copy_only_insert_options()
{
    return { 150, std::nullopt, store::InsertMode::CopyOnly, store::PasteKey::CtrlV, false };
}

// For comparison only; the text that gets inserted keeps its final line ends. "a\r\n\r\n" turns
// into "a\n\n" and then "a", so it equals a plain "a".
std::string comparable_text(std::string_view text)
{
    std::string out = without_carriage_return_line_feeds(text);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// "ab\r\n\tc" gives Text "ab", Enter, Tab, Text "c". A run of 33 ordinary characters gives two
// Text pieces, of 32 and 1.
std::vector<TypingPiece> typing_pieces(std::string_view text)
{
    std::vector<TypingPiece> pieces;
    std::u32string current;
    auto close_text = [&] {
        if (!current.empty())
            pieces.push_back({ TypingPiece::Kind::Text, std::move(current) });
        current.clear();
    };
    for (std::size_t pos = 0; pos < text.size();) {
        auto decoded = base::decode_utf8(text.substr(pos));
        char32_t c = decoded.well_formed() ? decoded.code_point : U'\uFFFD';
        // Must be worked out before `pos` moves on: the CR is one byte, so its partner would be at
        // pos + 1.
        bool crlf = c == U'\r' && pos + 1 < text.size() && text[pos + 1] == '\n';
        pos += decoded.size;
        if (c == U'\t' || c == U'\n' || c == U'\r') {
            close_text();
            pieces.push_back({ c == U'\t' ? TypingPiece::Kind::Tab : TypingPiece::Kind::Enter });
            if (crlf)
                ++pos; // one Enter for the pair
            continue;
        }
        // Checked before adding, so a full piece is closed only when another character follows it.
        if (current.size() == kTypingPieceLength)
            close_text();
        current.push_back(c);
    }
    close_text();
    return pieces;
}

TextInserter::TextInserter(std::shared_ptr<desktop::Clipboard> clipboard, KeyboardOutputOpener open_keys, Pause pause)
    : m_clipboard(std::move(clipboard))
    , m_open_keys(std::move(open_keys))
    , m_pause(std::move(pause))
{
}

// Defined here because the header only forward-declares KeyboardOutput, and destroying the
// unique_ptr to it needs the complete type.
TextInserter::~TextInserter() = default;

// Each caller draws a number and sleeps until m_serving reaches it: with ticket 0 being served,
// tickets 1 and 2 wait, and ending the turn admits 1. A caller that already holds a Turn must use
// the insert_text overload taking it, since a new ticket would wait for its own turn to end.
TextInserter::Turn TextInserter::take_turn()
{
    std::unique_lock lock(m_turn_mutex);
    std::uint64_t ticket = m_next_ticket++;
    ++m_waiting;
    m_turn_ended.wait(lock, [&] { return m_serving == ticket; });
    --m_waiting;
    return Turn(*this);
}

void TextInserter::end_turn()
{
    {
        std::lock_guard lock(m_turn_mutex);
        ++m_serving;
    }
    // Every waiter has to wake and compare its ticket; waking just one could pick a caller whose
    // number is not up, and the right one would sleep on.
    m_turn_ended.notify_all();
}

std::size_t TextInserter::waiting_turns() const
{
    std::lock_guard lock(m_turn_mutex);
    return m_waiting;
}

std::expected<void, InsertError> TextInserter::insert_text(std::string_view text, const InsertOptions& options)
{
    // Tested before queueing, so a blank text does not wait behind a running insertion.
    if (base::trim_unicode_white_space(text).empty())
        return {};
    auto turn = take_turn();
    return insert_text(turn, text, options);
}

std::expected<void, InsertError> TextInserter::insert_text(const Turn& turn, std::string_view text,
                                                           const InsertOptions& options)
{
    // In builds with assertions this catches a Turn from another inserter or one that was moved
    // from, whose owner is null.
    assert(turn.m_owner == this);
    (void)turn;
    if (base::trim_unicode_white_space(text).empty())
        return {};
    std::string prepared = without_carriage_return_line_feeds(text);
    // "done" becomes "done ", while "done\n" stays as it is.
    if (options.trailing_space && !ends_in_white_space(prepared))
        prepared.push_back(' ');
    auto inserted = insert_prepared(prepared, options);
    // Dropped only here, after insert_prepared has returned, because type() holds a raw pointer to
    // the output until its guard has run. This is reached after failures too.
    if (m_drop_keys) {
        m_keys.reset();
        m_drop_keys = false;
    }
    return inserted;
}

std::expected<void, InsertError> TextInserter::insert_prepared(const std::string& text, const InsertOptions& options)
{
    std::expected<void, InsertError> inserted;
    switch (options.mode) {
    case store::InsertMode::CopyOnly: return copy(text);
    case store::InsertMode::Paste: inserted = paste(text, options); break;
    case store::InsertMode::Type: inserted = type(text); break;
    }
    // A text that failed to go in is never followed by the submit key.
    if (!inserted)
        return inserted;
    return submit(options.submit);
}

std::expected<void, InsertError> TextInserter::copy(const std::string& text)
{
    if (auto set = m_clipboard->set_text(text); !set)
        return std::unexpected(InsertError(InsertErrorKind::Clipboard, std::string(set.error().kind_text())));
    return {};
}

// The order matters: the snapshot must precede the first set_text, which replaces what it saves,
// and the clipboard must be seen to hold the text before the paste keys go out, or the application
// could paste the earlier contents.
std::expected<void, InsertError> TextInserter::paste(const std::string& text, const InsertOptions& options)
{
    // None when the owner did not answer: the paste goes on without putting anything
    // back.
    auto snapshot = m_clipboard->snapshot();
    if (!snapshot)
        TOBRIN_LOG_DEBUG(kTextInserterLog, "clipboard owner did not answer; pasting without restoring");
    bool taken = false;
    // A set_text error ends the paste at once; only a clipboard that reads back differently is
    // retried. Five attempts have four pauses between them, 120 ms in total.
    for (int attempt = 0; attempt < kClipboardAttempts && !taken; ++attempt) {
        if (attempt > 0)
            pause(kClipboardRetryPause);
        if (auto set = m_clipboard->set_text(text); !set)
            return std::unexpected(InsertError(InsertErrorKind::Clipboard, std::string(set.error().kind_text())));
        taken = clipboard_matches(text);
    }
    if (!taken)
        return std::unexpected(InsertError(InsertErrorKind::Clipboard, std::string(kClipboardNotTaken)));
    if (auto sent = send_paste_keys(options.paste_key); !sent)
        return sent;
    // The focused application asks for the text once it handles the keys; the user's
    // clipboard goes back as soon as it has, or after the delay when it never asks.
    m_clipboard->wait_for_fetch(std::chrono::milliseconds(options.restore_delay_ms));
    // Someone copied meanwhile: theirs stays.
    if (snapshot && clipboard_matches(text))
        return restore_clipboard(*snapshot);
    return {};
}

// A partly saved snapshot is still restored, and so is an empty one that is complete, as there was
// nothing to lose.
std::expected<void, InsertError> TextInserter::restore_clipboard(const desktop::ClipboardSnapshot& snapshot)
{
    // Nothing of what was there could be saved: the pasted text stays rather than an
    // empty clipboard.
    if (snapshot.entries.empty() && snapshot.incomplete)
        return {};
    if (auto restored = m_clipboard->restore(snapshot); !restored)
        return std::unexpected(InsertError(InsertErrorKind::Clipboard, std::string(restored.error().kind_text())));
    return {};
}

std::expected<void, InsertError> TextInserter::type(const std::string& text)
{
    auto output = keys();
    if (!output)
        return std::unexpected(output.error());
    // Declared only after keys() succeeded, so the pointer is valid, and it runs on every return
    // below. Tab and Enter pieces go through press(), which gets the same output from keys()
    // because m_keys is not reset during typing.
    struct EndTyping { // also after a failure
        platform::KeyboardOutput* keys;
        ~EndTyping() { keys->end_typing(); }
    } end_typing { *output };
    for (const auto& piece : typing_pieces(text)) {
        std::expected<void, InsertError> sent;
        switch (piece.kind) {
        case TypingPiece::Kind::Text:
            if (auto typed = (*output)->type_text(piece.text); !typed)
                sent = std::unexpected(key_error(typed.error()));
            break;
        case TypingPiece::Kind::Tab: sent = press({}, platform::kVirtualKeyTab); break;
        case TypingPiece::Kind::Enter: sent = send_enter(SubmitKey::Enter); break;
        }
        // No pause between pieces: the key output spaces every character itself.
        if (!sent)
            return sent;
    }
    return {};
}

// Without a key this succeeds immediately, with no pause.
std::expected<void, InsertError> TextInserter::submit(std::optional<SubmitKey> key)
{
    if (!key)
        return {};
    pause(kSubmitPause);
    return send_enter(*key);
}

std::expected<void, InsertError> TextInserter::send_paste_keys(store::PasteKey key)
{
    switch (key) {
    case store::PasteKey::CtrlV: return press({ platform::kVirtualKeyControl }, platform::kVirtualKeyV);
    case store::PasteKey::ShiftInsert: return press({ platform::kVirtualKeyShift }, platform::kVirtualKeyInsert);
    case store::PasteKey::CtrlShiftV:
        return press({ platform::kVirtualKeyControl, platform::kVirtualKeyShift }, platform::kVirtualKeyV);
    }
    // Reached only for a value outside the enumerators, which is treated as Ctrl+V.
    return press({ platform::kVirtualKeyControl }, platform::kVirtualKeyV);
}

// Also used by type() for line breaks, which always pass the plain Enter that falls out of the
// switch.
std::expected<void, InsertError> TextInserter::send_enter(SubmitKey key)
{
    switch (key) {
    case SubmitKey::CtrlEnter: return press({ platform::kVirtualKeyControl }, platform::kVirtualKeyReturn);
    case SubmitKey::ShiftEnter: return press({ platform::kVirtualKeyShift }, platform::kVirtualKeyReturn);
    case SubmitKey::Enter: break;
    }
    return press({}, platform::kVirtualKeyReturn);
}

std::expected<void, InsertError> TextInserter::press(const std::vector<std::uint32_t>& modifiers, std::uint32_t key)
{
    auto output = keys();
    if (!output)
        return std::unexpected(output.error());
    if (auto pressed = (*output)->press_keys(modifiers, key); !pressed)
        return std::unexpected(key_error(pressed.error()));
    return {};
}

// An unreadable clipboard counts as a mismatch. In paste() that means another attempt before the
// keys are sent, and no restoring afterwards.
bool TextInserter::clipboard_matches(std::string_view text)
{
    auto held = m_clipboard->read_text();
    return held && comparable_text(*held) == comparable_text(text);
}

// The returned pointer is borrowed from m_keys. A failed opening leaves m_keys empty, so the next
// call tries again.
std::expected<platform::KeyboardOutput*, InsertError> TextInserter::keys()
{
    if (!m_keys) {
        auto opened = m_open_keys();
        if (!opened)
            return std::unexpected(InsertError(InsertErrorKind::Input, std::string(opened.error().message())));
        m_keys = std::move(*opened);
    }
    return m_keys.get();
}

InsertError TextInserter::key_error(const platform::KeyOutputError& error)
{
    // A refused request may mean a broken connection: the next insertion opens a new
    // one. Not before this one ends, which still gives the borrowed keycodes back.
    if (error.kind() == platform::KeyOutputErrorKind::RequestFailed)
        m_drop_keys = true;
    return InsertError(InsertErrorKind::Input, std::string(error.message()));
}

void TextInserter::pause(std::chrono::milliseconds duration)
{
    if (m_pause)
        m_pause(duration);
    else
        std::this_thread::sleep_for(duration);
}

} // namespace tobrin::app
