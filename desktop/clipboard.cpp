#include "desktop/clipboard.h"

#include "desktop/main_loop.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tobrin::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a caller waits for the main loop to run a short task of ours.
constexpr auto kCallWait = 2s;
// An owner that takes longer than these to answer is treated as not answering: GTK's
// own limit is 30 s, which would hold the delivery up for as long. The first request
// of the process also sets up GTK's selection machinery, which takes a good part of
// a tenth of a second on a loaded machine.
constexpr auto kReadWait = 500ms;
constexpr auto kTargetsWait = 500ms;
constexpr auto kSnapshotWait = 1s;
// A snapshot keeps at most this much; larger data (a huge image) is left out.
constexpr std::size_t kSnapshotByteLimit = 64u << 20;

enum TargetInfo : guint { kTextInfo = 1, kPlainTextInfo = 2, kHintInfo = 3 };

// What the object, its posted tasks and GTK's callbacks share. The fields under the
// mutex are written on the main thread and read by waiting callers.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t serial { 0 };         // of the last text we put on the clipboard
    std::uint64_t fetched_serial { 0 }; // the last of those another program fetched
    bool reading_ourselves { false };   // main thread only: our own request is being served
};

// A value a main-thread task hands back to the thread that posted it.
template<typename T>
class Reply {
public:
    void set(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_value)
                m_value.emplace(std::move(value));
        }
        m_ready.notify_all();
    }
    std::optional<T> wait_for(Clock::duration limit)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, limit, [&] { return m_value.has_value(); });
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

GtkClipboard* default_clipboard()
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

std::string atom_name(GdkAtom atom)
{
    gchar* name = gdk_atom_name(atom);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

struct OwnedText {
    std::string text;
    std::uint64_t serial;
    std::shared_ptr<State> state;
};

void serve_text(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data)
{
    auto* owned = static_cast<OwnedText*>(user_data);
    if (info == kHintInfo) {
        static constexpr char kSecret[] = "secret";
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(kSecret),
                               sizeof kSecret - 1);
        return;
    }
    if (info == kPlainTextInfo) {
        // GTK would turn the line ends of text/plain into CR LF; the text goes out as
        // dictated under every target.
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>(owned->text.data()),
                               static_cast<gint>(owned->text.size()));
    } else {
        gtk_selection_data_set_text(data, owned->text.data(), static_cast<gint>(owned->text.size()));
    }
    if (owned->state->reading_ourselves)
        return;
    {
        std::lock_guard lock(owned->state->mutex);
        owned->state->fetched_serial = std::max(owned->state->fetched_serial, owned->serial);
    }
    owned->state->changed.notify_all();
}

void forget_text(GtkClipboard*, gpointer user_data)
{
    delete static_cast<OwnedText*>(user_data);
}

bool own_text(const std::shared_ptr<State>& state, std::string text)
{
    GtkClipboard* clipboard = default_clipboard();
    if (!clipboard)
        return false;
    static const GtkTargetEntry kTargets[] = {
        { const_cast<gchar*>("UTF8_STRING"), 0, kTextInfo },
        { const_cast<gchar*>("text/plain;charset=utf-8"), 0, kPlainTextInfo },
        { const_cast<gchar*>("STRING"), 0, kTextInfo },
        { const_cast<gchar*>("TEXT"), 0, kTextInfo },
        { const_cast<gchar*>("x-kde-passwordManagerHint"), 0, kHintInfo },
    };
    std::uint64_t serial;
    {
        std::lock_guard lock(state->mutex);
        serial = ++state->serial;
    }
    auto* owned = new OwnedText { std::move(text), serial, state };
    if (!gtk_clipboard_set_with_data(clipboard, kTargets, G_N_ELEMENTS(kTargets), serve_text, forget_text, owned)) {
        delete owned; // GTK took nothing: it calls forget_text only for data it holds
        return false;
    }
    return true;
}

struct OwnedSnapshot {
    ClipboardSnapshot snapshot;
};

void serve_snapshot(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data)
{
    const auto& entries = static_cast<OwnedSnapshot*>(user_data)->snapshot.entries;
    if (info >= entries.size())
        return;
    const auto& entry = entries[info];
    gtk_selection_data_set(data, gdk_atom_intern(entry.type.c_str(), FALSE), entry.format,
                           reinterpret_cast<const guchar*>(entry.bytes.data()), static_cast<gint>(entry.bytes.size()));
}

void forget_snapshot(GtkClipboard*, gpointer user_data)
{
    delete static_cast<OwnedSnapshot*>(user_data);
}

bool own_snapshot(const std::shared_ptr<State>& state, const ClipboardSnapshot& snapshot)
{
    GtkClipboard* clipboard = default_clipboard();
    if (!clipboard)
        return false;
    if (snapshot.entries.empty()) {
        // Nothing was there before: leave it empty again. A snapshot that saved
        // nothing of what was there leaves our text rather than nothing.
        if (!snapshot.incomplete)
            gtk_clipboard_clear(clipboard);
        return true;
    }
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < snapshot.entries.size(); ++i)
        targets.push_back({ const_cast<gchar*>(snapshot.entries[i].target.c_str()), 0, static_cast<guint>(i) });
    {
        std::lock_guard lock(state->mutex);
        ++state->serial;
    }
    auto* owned = new OwnedSnapshot { snapshot };
    if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), serve_snapshot,
                                     forget_snapshot, owned)) {
        delete owned;
        return false;
    }
    return true;
}

// One snapshot in progress: the targets are fetched one after the other, each request
// made from the callback of the one before, until all are in or the time is up. The
// caller may give up waiting; late callbacks then find the job abandoned.
struct SnapshotJob {
    std::shared_ptr<State> state;
    Clock::time_point deadline;
    std::mutex mutex;
    std::condition_variable finished;
    bool listed { false };
    bool done { false };
    bool abandoned { false };
    std::vector<GdkAtom> targets;
    std::size_t next { 0 };
    std::size_t bytes { 0 };
    ClipboardSnapshot snapshot;
};

using JobHandle = std::shared_ptr<SnapshotJob>;

bool is_meta_target(const std::string& name)
{
    // Targets about the selection itself, not data: GTK answers them for us, and
    // saving them would make no sense.
    static constexpr std::string_view kMeta[] = { "TARGETS", "MULTIPLE",         "TIMESTAMP",      "SAVE_TARGETS",
                                                  "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY" };
    return std::ranges::find(kMeta, name) != std::end(kMeta);
}

void finish_job(SnapshotJob& job)
{
    job.done = true;
    job.finished.notify_all();
}

void received_contents(GtkClipboard*, GtkSelectionData* data, gpointer user_data);

void request_next(const JobHandle& job)
{
    GdkAtom target;
    {
        std::lock_guard lock(job->mutex);
        if (job->abandoned || job->done)
            return;
        if (job->next >= job->targets.size())
            return finish_job(*job);
        if (Clock::now() >= job->deadline) {
            job->snapshot.incomplete = true;
            return finish_job(*job);
        }
        target = job->targets[job->next++];
    }
    GtkClipboard* clipboard = default_clipboard();
    job->state->reading_ourselves = true;
    gtk_clipboard_request_contents(clipboard, target, received_contents, new JobHandle(job));
    job->state->reading_ourselves = false;
}

void received_contents(GtkClipboard*, GtkSelectionData* data, gpointer user_data)
{
    JobHandle job = *static_cast<JobHandle*>(user_data);
    delete static_cast<JobHandle*>(user_data);
    {
        std::lock_guard lock(job->mutex);
        if (job->abandoned)
            return;
        gint length = gtk_selection_data_get_length(data);
        if (length < 0 || job->bytes + static_cast<std::size_t>(length) > kSnapshotByteLimit) {
            job->snapshot.incomplete = true;
        } else {
            const guchar* bytes = gtk_selection_data_get_data(data);
            job->bytes += static_cast<std::size_t>(length);
            job->snapshot.entries.push_back({
                atom_name(gtk_selection_data_get_target(data)),
                atom_name(gtk_selection_data_get_data_type(data)),
                gtk_selection_data_get_format(data),
                std::string(reinterpret_cast<const char*>(bytes), bytes ? static_cast<std::size_t>(length) : 0),
            });
        }
    }
    request_next(job);
}

void received_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user_data)
{
    JobHandle job = *static_cast<JobHandle*>(user_data);
    delete static_cast<JobHandle*>(user_data);
    {
        std::lock_guard lock(job->mutex);
        if (job->abandoned)
            return;
        job->listed = true;
        for (gint i = 0; i < count; ++i)
            if (!is_meta_target(atom_name(atoms[i])))
                job->targets.push_back(atoms[i]);
        job->finished.notify_all();
    }
    request_next(job);
}

class GtkClipboardAccess final : public Clipboard {
public:
    explicit GtkClipboardAccess(MainLoop& loop)
        : m_loop(loop)
        , m_state(std::make_shared<State>())
    {
    }

    std::expected<void, DesktopError> set_text(std::string_view text) override
    {
        auto done = run_on_main([state = m_state, text = std::string(text)] { return own_text(state, text); });
        if (!done)
            return std::unexpected(DesktopError(DesktopErrorKind::ClipboardUnavailable));
        if (!*done)
            return std::unexpected(DesktopError(DesktopErrorKind::ClipboardNotSet));
        return {};
    }

    std::optional<std::string> read_text() override
    {
        if (m_loop.is_main_thread())
            return std::nullopt;
        using TextReply = Reply<std::optional<std::string>>;
        auto reply = std::make_shared<TextReply>();
        bool posted = m_loop.post([state = m_state, reply] {
            GtkClipboard* clipboard = default_clipboard();
            if (!clipboard)
                return reply->set(std::nullopt);
            auto received = [](GtkClipboard*, const gchar* text, gpointer user_data) {
                std::unique_ptr<std::shared_ptr<TextReply>> handle(static_cast<std::shared_ptr<TextReply>*>(user_data));
                (*handle)->set(text ? std::optional<std::string>(text) : std::nullopt);
            };
            // When we own the clipboard GTK serves the request at once, inside this call.
            state->reading_ourselves = true;
            gtk_clipboard_request_text(clipboard, received, new std::shared_ptr<TextReply>(reply));
            state->reading_ourselves = false;
        });
        if (!posted)
            return std::nullopt;
        return reply->wait_for(kReadWait).value_or(std::nullopt);
    }

    std::optional<ClipboardSnapshot> snapshot() override
    {
        if (m_loop.is_main_thread())
            return std::nullopt;
        auto job = std::make_shared<SnapshotJob>();
        job->state = m_state;
        auto started = Clock::now();
        job->deadline = started + kSnapshotWait;
        bool posted = m_loop.post([job] {
            GtkClipboard* clipboard = default_clipboard();
            if (!clipboard) {
                std::lock_guard lock(job->mutex);
                return finish_job(*job);
            }
            gtk_clipboard_request_targets(clipboard, received_targets, new JobHandle(job));
        });
        if (!posted)
            return std::nullopt;
        std::unique_lock lock(job->mutex);
        job->finished.wait_until(lock, started + kTargetsWait, [&] { return job->listed || job->done; });
        if (!job->listed) {
            job->abandoned = true;
            return std::nullopt;
        }
        job->finished.wait_until(lock, job->deadline, [&] { return job->done; });
        if (!job->done) {
            job->abandoned = true;
            job->snapshot.incomplete = true;
        }
        return job->snapshot;
    }

    std::expected<void, DesktopError> restore(const ClipboardSnapshot& snapshot) override
    {
        auto done = run_on_main([state = m_state, snapshot] { return own_snapshot(state, snapshot); });
        if (!done)
            return std::unexpected(DesktopError(DesktopErrorKind::ClipboardUnavailable));
        if (!*done)
            return std::unexpected(DesktopError(DesktopErrorKind::ClipboardNotRestored));
        return {};
    }

    bool wait_for_fetch(std::chrono::milliseconds limit) override
    {
        if (m_loop.is_main_thread())
            return false;
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(
            lock, limit, [&] { return m_state->serial > 0 && m_state->fetched_serial == m_state->serial; });
    }

private:
    // Runs a short task on the main thread (directly when already there) and hands
    // back its result; none when the loop has ended or did not get to it in time.
    template<typename Task>
    std::optional<bool> run_on_main(Task task)
    {
        if (m_loop.is_main_thread())
            return task();
        auto reply = std::make_shared<Reply<bool>>();
        if (!m_loop.post([reply, task = std::move(task)]() mutable { reply->set(task()); }))
            return std::nullopt;
        return reply->wait_for(kCallWait);
    }

    MainLoop& m_loop;
    std::shared_ptr<State> m_state;
};

} // namespace

std::shared_ptr<Clipboard> make_gtk_clipboard(MainLoop& loop)
{
    // GTK sets up its selection machinery (an invisible window, atoms) on the first
    // request, which on a busy machine takes longer than a snapshot may wait. Done
    // now, the first paste finds it ready.
    loop.post([] {
        if (GtkClipboard* clipboard = default_clipboard())
            gtk_clipboard_request_targets(
                clipboard, [](GtkClipboard*, GdkAtom*, gint, gpointer) {}, nullptr);
    });
    return std::make_shared<GtkClipboardAccess>(loop);
}

} // namespace tobrin::desktop
