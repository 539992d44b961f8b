// Real GTK windows and web views under the test desktop: what the shell relies on
// for the main window and the pill.

#include "desktop/app.h"

#include "tobrin-base/channel.h"
#include "tobrin-base/testing/file_modes.h"
#include "tobrin-base/testing/temp_folder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Xlib's macros (None, Bool, Status) would break GoogleTest's headers: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace tobrin::generated {
// The embedded pages that both make_app() and the data folder test give to their app.
desktop::EmbeddedAssets fixture_assets();
}

namespace tobrin::desktop {
namespace {

using namespace std::chrono_literals;

// A failed creation is recorded as a test failure and returned as null, so the caller has to check
// the pointer before using it, as SetUp() does.
std::unique_ptr<App> make_app()
{
    AppConfig config;
    config.identifier = "org.example.WindowTest";
    config.product_name = "WindowTest";
    config.content_security_policy = "default-src 'self'; connect-src ipc:";
    config.assets = generated::fixture_assets();
    auto app = App::create(std::move(config));
    EXPECT_TRUE(app) << (app ? "" : app.error().message());
    return app ? std::move(*app) : nullptr;
}

// Runs the loop while `body` drives the app from a thread of its own, as the
// shell's threads do; the loop ends when the body returns.
void run_scenario(App& app, std::function<void()> body)
{
    // Declared outside the callback because the thread outlives it: it starts in the callback and
    // is joined after run() has returned.
    std::thread driver;
    app.run([&](App&) -> std::expected<void, DesktopError> {
        // A failed ASSERT in the body returns from the body alone, so exit(0) is still reached and
        // the loop does not run on forever.
        driver = std::thread([&] {
            body();
            app.exit(0);
        });
        return {};
    });
    // A std::thread destroyed while still joinable ends the whole process, so the join has to come
    // before the return.
    driver.join();
}

// An X window of ours found by its title, read with plain Xlib: what a window
// manager and the X server see, not what GTK believes.
class XView {
public:
    // Opens a connection of its own, apart from the one GTK uses. It is null when the display
    // cannot be opened, which the bool operator reports.
    XView()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~XView()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    ::Window find(const std::string& title)
    {
        ::Window root_return, parent_return;
        ::Window* children = nullptr;
        unsigned count = 0;
        // Asks for the direct children of the root window, so a window that a window manager had
        // put inside a frame would not be found. Without a match the result is 0, which is no
        // valid window.
        XQueryTree(m_display, DefaultRootWindow(m_display), &root_return, &parent_return, &children, &count);
        ::Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            // XFetchName allocates the name, so it is freed for each child that has one, match or
            // not.
            if (XFetchName(m_display, children[i], &name) && name) {
                if (title == name)
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // Gives the names of the states set on the window, in the property's own order. A window
    // without the property gives an empty list.
    std::vector<std::string> net_wm_state(::Window window)
    {
        std::vector<std::string> names;
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in units of 32 bits, so 64 reads up to 64 atoms. Xlib hands such
        // items back as longs, which is the size of Atom, and so the cast below also fits where a
        // long has 64 bits.
        XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data);
        for (unsigned long i = 0; data && i < count; ++i) {
            char* name = XGetAtomName(m_display, reinterpret_cast<Atom*>(data)[i]);
            names.emplace_back(name);
            XFree(name);
        }
        if (data)
            XFree(data);
        return names;
    }

    // Three answers: nullopt when the window has no hints or they leave input open, else what they
    // say. Comparing with false therefore demands an explicit no, and a missing hint fails.
    std::optional<bool> accepts_input(::Window window)
    {
        XWMHints* hints = XGetWMHints(m_display, window);
        if (!hints)
            return std::nullopt;
        std::optional<bool> input;
        if (hints->flags & InputHint)
            input = hints->input != False;
        XFree(hints);
        return input;
    }

    // The input shape's rectangles: clicks land only inside them.
    std::vector<XRectangle> input_shape(::Window window) { return shape(window, ShapeInput); }
    // The bounding shape's: the window shows only inside them.
    std::vector<XRectangle> bounding_shape(::Window window) { return shape(window, ShapeBounding); }

    std::vector<XRectangle> shape(::Window window, int kind)
    {
        // Waits until the server has handled the requests of this connection. Those that GTK sends
        // on its own connection are not covered, so a caller may have to ask repeatedly.
        XSync(m_display, False);
        int count = 0, ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(m_display, window, kind, &count, &ordering);
        // An empty shape comes back as a null pointer with a count of 0, which makes an empty
        // vector. The count starts at 0 for the case where the call fails without setting it.
        std::vector<XRectangle> shape(rectangles, rectangles + count);
        if (rectangles)
            XFree(rectangles);
        return shape;
    }

    // Reads the first atom of the property and gives its name. A property that is missing or of
    // another type gives an empty text.
    std::string atom_property(::Window window, const char* name)
    {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, 1, False, XA_ATOM, &type, &format,
                           &count, &after, &data);
        std::string value;
        // With a type other than the one asked for, Xlib reports no items, so the count is checked
        // as well as the pointer.
        if (data && count == 1) {
            char* atom_name = XGetAtomName(m_display, *reinterpret_cast<Atom*>(data));
            value = atom_name;
            XFree(atom_name);
        }
        if (data)
            XFree(data);
        return value;
    }

    // WM_CLASS: the instance and the class name.
    std::pair<std::string, std::string> window_class(::Window window)
    {
        XClassHint hint {};
        // A window without the property gives two empty texts.
        if (!XGetClassHint(m_display, window, &hint))
            return {};
        std::pair<std::string, std::string> names { hint.res_name ? hint.res_name : "",
                                                    hint.res_class ? hint.res_class : "" };
        XFree(hint.res_name);
        XFree(hint.res_class);
        return names;
    }

    // Bits per pixel as the server sees them: 32 where the window has an alpha channel, commonly
    // 24 where it has none.
    int depth(::Window window)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(m_display, window, &attributes);
        return attributes.depth;
    }

    explicit operator bool() const { return m_display != nullptr; }

private:
    Display* m_display;
};

// Gives each test an App of its own, created on the thread that later runs its loop. Without
// DISPLAY the test is skipped before its body, so a body can rely on m_app being set.
class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (scripts/with-desktop)";
        m_app = make_app();
        ASSERT_NE(m_app, nullptr);
    }
    std::unique_ptr<App> m_app;
};

// The overlay that several tests build. XView::find() looks for its title, and the whole-window
// checks expect its 420 by 140. It starts hidden, so a test that needs it on screen calls show()
// or sets visible first.
WindowConfig pill_description()
{
    WindowConfig pill;
    pill.kind = WindowKind::Overlay;
    pill.label = "overlay";
    pill.url = "overlay.html";
    pill.title = "Pill under test";
    pill.width = 420;
    pill.height = 140;
    pill.resizable = false;
    pill.decorations = false;
    pill.transparent = true;
    pill.visible = false;
    pill.focus = false;
    pill.focusable = false;
    pill.always_on_top = true;
    pill.skip_taskbar = true;
    pill.visible_on_all_workspaces = true;
    pill.shadow = false;
    pill.drag_drop_enabled = false;
    return pill;
}

TEST_F(Windows, ThePillIsAnOverlayThatNeverTakesTheFocusAndLetsClicksThrough)
{
    run_scenario(*m_app, [&] {
        auto pill = m_app->build_window(pill_description());
        ASSERT_TRUE(pill) << pill.error().message();
        auto& window = **pill;
        EXPECT_EQ(window.is_visible(), false);
        ASSERT_TRUE(window.show());
        EXPECT_EQ(window.is_visible(), true);
        EXPECT_TRUE(window.set_size(420, 140));
        EXPECT_TRUE(window.set_position({ 430, 640 }));

        XView x;
        ASSERT_TRUE(x);
        ::Window xid = x.find("Pill under test");
        ASSERT_NE(xid, 0u);
        EXPECT_EQ(x.depth(xid), 32); // RGBA: the page's transparent corners stay transparent
        EXPECT_EQ(x.accepts_input(xid), false);
        auto state = x.net_wm_state(xid);
        // Each state is looked up by itself, since their order carries no meaning and further
        // states do no harm.
        for (std::string_view wanted : { "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                                         "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY" })
            EXPECT_NE(std::find(state.begin(), state.end(), wanted), state.end()) << wanted;
        // A utility window, which tiling window managers float instead of tiling.
        EXPECT_EQ(x.atom_property(xid, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_UTILITY");
        // Docks tie windows to the launcher whose StartupWMClass is the identifier.
        EXPECT_EQ(x.window_class(xid),
                  std::make_pair(std::string("org.example.WindowTest"), std::string("org.example.WindowTest")));

        // Ignoring the pointer leaves no rectangle to click in, so every click goes to what lies
        // below.
        ASSERT_TRUE(window.set_ignore_cursor_events(true));
        EXPECT_TRUE(x.input_shape(xid).empty());
        // Set while the pointer is still ignored, the region opens just this part to clicks:
        // columns 80 to 339 and rows 76 to 131.
        ASSERT_TRUE(window.set_input_region(PhysicalRect { 80, 76, 260, 56 }));
        auto shape = x.input_shape(xid);
        ASSERT_EQ(shape.size(), 1u);
        EXPECT_EQ(shape[0].x, 80);
        EXPECT_EQ(shape[0].y, 76);
        EXPECT_EQ(shape[0].width, 260);
        EXPECT_EQ(shape[0].height, 56);
        // Turning the ignoring off also drops the region set above, without a call to clear it.
        ASSERT_TRUE(window.set_ignore_cursor_events(false));
        shape = x.input_shape(xid);
        ASSERT_EQ(shape.size(), 1u);
        EXPECT_EQ(shape[0].width, 420); // the whole window again

        EXPECT_TRUE(window.hide());
        EXPECT_EQ(window.is_visible(), false);
        // Hiding the web view has to succeed on a window that is itself hidden already.
        EXPECT_TRUE(window.set_webview_visible(false));
    });
}

// The right and bottom edges are outside. The short fields are widened to int before they are
// added, so the sums do not wrap.
bool covers(const std::vector<XRectangle>& shape, int x, int y)
{
    return std::any_of(shape.begin(), shape.end(), [&](const XRectangle& r) {
        return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
    });
}

// Another program announcing itself as the screen's compositing manager, as a real
// one does: by owning the _NET_WM_CM_S0 selection.
class FakeCompositor {
public:
    FakeCompositor()
        : m_display(XOpenDisplay(nullptr))
    {
        // A selection needs a window as its owner. This one is never mapped, so nothing appears on
        // the screen.
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, XInternAtom(m_display, "_NET_WM_CM_S0", False), m_window, CurrentTime);
        // Without this the requests could still sit in the buffer, and a test would wait for a
        // compositor that the server has not heard of.
        XSync(m_display, False);
    }
    ~FakeCompositor() { XCloseDisplay(m_display); } // the selection ends with the connection

private:
    Display* m_display;
    ::Window m_window;
};

TEST_F(Windows, WithoutACompositorTheOverlayIsCutToItsRoundedShape)
{
    run_scenario(*m_app, [&] {
        auto pill = m_app->build_window(pill_description());
        ASSERT_TRUE(pill) << pill.error().message();
        auto& window = **pill;
        ASSERT_TRUE(window.show());
        XView x;
        ::Window xid = x.find("Pill under test");
        ASSERT_NE(xid, 0u);
        // Asks again and again for up to 30 seconds and then returns a last fresh reading, so a
        // timeout shows up as false at the caller's EXPECT.
        auto wait_for_shape = [&](auto holds) {
            for (auto deadline = std::chrono::steady_clock::now() + 30s;
                 !holds(x.bounding_shape(xid)) && std::chrono::steady_clock::now() < deadline;)
                std::this_thread::yield(); // the main loop reacts on its own thread
            return holds(x.bounding_shape(xid));
        };
        // A window that was never cut reports a single rectangle of its own size.
        auto whole_window = [](const std::vector<XRectangle>& shape) {
            return shape.size() == 1 && shape[0].x == 0 && shape[0].y == 0 && shape[0].width == 420
                   && shape[0].height == 140;
        };
        // The test desktop's screen has no compositing manager.
        ASSERT_TRUE(whole_window(x.bounding_shape(xid)));
        ASSERT_TRUE(window.set_visible_shape(PhysicalRect { 80, 76, 260, 56 }, 28));
        // Probes pixels instead of comparing rectangles, since the cut may be made of many. With
        // radius 28, half of the height 56, the ends are half circles: column 80 is covered in the
        // middle row 104, but not in the top row 76. Column 79 and row 75 lie just outside.
        auto cut = [](const std::vector<XRectangle>& shape) {
            return covers(shape, 80 + 130, 76 + 28) && covers(shape, 80, 76 + 28) && covers(shape, 80 + 259, 76 + 28)
                   && covers(shape, 80 + 28, 76) && !covers(shape, 80, 76) && !covers(shape, 80 + 259, 76 + 55)
                   && !covers(shape, 79, 76 + 28) && !covers(shape, 80 + 130, 75) && !covers(shape, 0, 0);
        };
        EXPECT_TRUE(wait_for_shape(cut));

        // A compositing manager starts: the clear frame is transparent again, the
        // whole window shows; it stops: the cut comes back.
        {
            FakeCompositor compositor;
            EXPECT_TRUE(wait_for_shape(whole_window));
        }
        // The shape is not set again after the compositor ends, so the window has to have kept the
        // rectangle and the radius all along.
        EXPECT_TRUE(wait_for_shape(cut));
        // No rectangle means no cut, with or without a compositor.
        ASSERT_TRUE(window.set_visible_shape(std::nullopt, 0));
        EXPECT_TRUE(wait_for_shape(whole_window));
    });
}

TEST_F(Windows, GeometryAndMonitorsInPhysicalPixels)
{
    run_scenario(*m_app, [&] {
        auto monitor = m_app->primary_monitor();
        ASSERT_TRUE(monitor);
        // These are the numbers of the test desktop, so the test needs a screen of exactly this
        // size. At scale 1.0 logical and physical pixels are the same.
        EXPECT_EQ(monitor->bounds, (PhysicalRect { 0, 0, 1280, 800 }));
        EXPECT_EQ(monitor->scale_factor, 1.0);
        EXPECT_TRUE(m_app->monitor_from_point({ 10, 10 }));
        // A point right of the 1280 columns belongs to no monitor; the nearest one is not given in
        // its place.
        EXPECT_FALSE(m_app->monitor_from_point({ 5000, 10 }));
        EXPECT_TRUE(m_app->cursor_position());

        WindowConfig description = pill_description();
        description.visible = true;
        auto pill = m_app->build_window(description);
        ASSERT_TRUE(pill);
        (*pill)->set_size(420, 140);
        (*pill)->set_position({ 430, 648 });
        // Geometry changes reach the X server asynchronously: wait for them.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        // A query that fails falls back to a value that cannot match, so it counts as not there
        // yet. After the deadline the loop just ends, and the checks below report what was last
        // found.
        while (std::chrono::steady_clock::now() < deadline
               && ((*pill)->outer_position().value_or(PhysicalPosition { -1, -1 }) != PhysicalPosition { 430, 648 }
                   || (*pill)->outer_size().value_or(PhysicalSize {}) != PhysicalSize { 420, 140 }))
            std::this_thread::yield(); // the main loop runs meanwhile; each query is a round trip to it
        EXPECT_EQ((*pill)->outer_position().value_or(PhysicalPosition { -1, -1 }), (PhysicalPosition { 430, 648 }));
        EXPECT_EQ((*pill)->outer_size().value_or(PhysicalSize {}), (PhysicalSize { 420, 140 }));
        EXPECT_EQ((*pill)->scale_factor(), 1.0);
        auto current = (*pill)->current_monitor();
        // Two things can be absent: the answer itself, and a monitor in it.
        ASSERT_TRUE(current && *current);
        EXPECT_EQ((*current)->bounds.width, 1280);
    });
}

TEST_F(Windows, CloseRequestsCanBePreventedAndPagesReportTheirLoad)
{
    // The handlers send into these channels and the body receives from them with a limit, so an
    // event that never comes fails the test instead of hanging it.
    base::Channel<std::string> loads;
    base::Channel<WindowEventKind> events;
    // Both handlers are set before the loop starts, so the first page's load cannot be missed.
    m_app->on_page_load([&](Window& window, const std::string& url) { loads.send(window.label() + " " + url); });
    // Closing is prevented for "main" alone; the overlay goes on to be destroyed, so one handler
    // serves both halves of the test.
    m_app->on_window_event([&](Window& window, WindowEvent& event) {
        if (event.kind == WindowEventKind::CloseRequested && window.label() == "main") {
            event.prevent_close();
            window.hide();
        }
        // Other kinds are left out, or they would come between the two that the body expects in
        // order.
        if (event.kind == WindowEventKind::CloseRequested || event.kind == WindowEventKind::Destroyed)
            events.send(event.kind);
    });
    run_scenario(*m_app, [&] {
        WindowConfig main_window;
        main_window.title = "Main under test";
        auto main = m_app->build_window(main_window);
        ASSERT_TRUE(main);
        // The description sets nothing but a title, so the label "main" and the page index.html
        // are the defaults.
        EXPECT_EQ(loads.receive_for(60s), "main app://localhost/index.html");
        // The first window still exists, so a second one from the same description is refused and
        // does not replace it.
        auto duplicate = m_app->build_window(main_window);
        ASSERT_FALSE(duplicate);
        EXPECT_EQ(duplicate.error().kind(), DesktopErrorKind::WindowExists);

        // Success means that the request was made, not that the window is gone: the handler may
        // still keep it.
        ASSERT_TRUE((*main)->close());
        // The handler hides the window before it sends, so once the event is here the checks below
        // need no waiting.
        EXPECT_EQ(events.receive_for(60s), WindowEventKind::CloseRequested);
        EXPECT_EQ(m_app->window("main"), *main); // prevented: still there, hidden
        EXPECT_EQ((*main)->is_visible(), false);

        auto pill = m_app->build_window(pill_description());
        ASSERT_TRUE(pill);
        EXPECT_EQ(loads.receive_for(60s), "overlay app://localhost/overlay.html");
        ASSERT_TRUE((*pill)->close());
        // The request comes first and the destruction second; the channel keeps that order.
        EXPECT_EQ(events.receive_for(60s), WindowEventKind::CloseRequested);
        EXPECT_EQ(events.receive_for(60s), WindowEventKind::Destroyed);
        EXPECT_EQ(m_app->window("overlay"), nullptr);
        // The shared pointer outlives the window it stands for, so a late call has to come back
        // with an error.
        auto gone = (*pill)->show();
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().kind(), DesktopErrorKind::WindowNotFound);
    });
}

// What WebKit keeps for the pages is the user's as the rest of the data folder is:
// under the usual umask it would make its folders and files readable by everyone.
// A folder left open by an earlier run is closed too.
TEST_F(Windows, TheWebViewDataFolderIsTheConfiguredOneAndTheUsersAlone)
{
    // Built apart from the fixture's app: the folder is set on the web context.
    m_app.reset();
    // With 022 a new folder would get 777 less 022, which is 755, and so be open to everyone
    // unless something closes it.
    tobrin::testing::ScopedUmask usual(022);
    // The process number keeps test runs at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("tobrin-webview-" + std::to_string(::getpid()));
    // Made before the app, so that it is there with its open mode when App::create() runs.
    std::filesystem::create_directories(folder / "cache" / "left-open");
    tobrin::testing::write_text(folder / "cache" / "left-open" / "record", "");
    AppConfig config;
    config.assets = generated::fixture_assets();
    config.webview_data_dir = folder;
    auto app = App::create(std::move(config));
    ASSERT_TRUE(app);
    base::Channel<bool> loaded;
    (*app)->on_page_load([&](Window&, const std::string&) { loaded.send(true); });
    run_scenario(**app, [&] {
        ASSERT_TRUE((*app)->build_window(WindowConfig {}));
        EXPECT_EQ(loaded.receive_for(60s), true);
    });
    // Empties the pointer inside the result, so the app is destroyed before its folder is walked
    // and removed.
    app->reset();
    EXPECT_TRUE(std::filesystem::exists(folder / "data") || std::filesystem::exists(folder / "cache"));
    std::vector<std::string> open;
    // 077 picks the bits of group and others: 700 leaves 0 and passes, 755 leaves 055 and is
    // listed. Symbolic links are passed over, as their own mode does not protect anything.
    auto check = [&](const std::filesystem::path& path) {
        if (!std::filesystem::is_symlink(path) && (tobrin::testing::mode_of(path) & 077) != 0)
            open.push_back(fmt::format("{:o} {}", tobrin::testing::mode_of(path), path.string()));
    };
    // The iterator below yields what is inside the folder but not the folder itself.
    check(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        check(entry.path());
    // Comparing the whole list makes one failure show every open path with its mode.
    EXPECT_EQ(open, std::vector<std::string> {});
    // The test itself made three entries: cache, left-open and record. A fourth is needed to show
    // that there was more to check than those.
    EXPECT_GT(std::distance(std::filesystem::recursive_directory_iterator(folder),
                            std::filesystem::recursive_directory_iterator()),
              3)
        << "WebKit made nothing to check";
    std::filesystem::remove_all(folder);
}

TEST_F(Windows, ThePagesConfirmIsANativeDialog)
{
    base::Channel<bool> answers;
    // Returning false leaves a command unhandled; true says that this handler has answered it.
    m_app->set_command_handler([&](Invocation& call, Reply& reply) {
        if (call.command != "confirmed")
            return false;
        // An absent answer counts as false, so the check below passes only if the page sent a true
        // one.
        answers.send(call.args.value("answer", false));
        reply.resolve(nullptr);
        return true;
    });
    run_scenario(*m_app, [&] {
        WindowConfig asking;
        asking.title = "Confirm under test";
        asking.url = "index.html?confirm";
        asking.visible = false; // only the dialog shows, so only it matches the search
        ASSERT_TRUE(m_app->build_window(asking));
        // A dialog drawn inside the web view would be no window of its own: xdotool
        // finds the native one by its title and presses Return on it.
        EXPECT_EQ(std::system(
                      "timeout 60 xdotool search --sync --onlyvisible --name '^Confirm under test$' windowfocus --sync "
                      "key Return >/dev/null 2>&1"),
                  0);
        // Return accepts the dialog, and the page passes the result on with the "confirmed"
        // command.
        EXPECT_EQ(answers.receive_for(60s), true);
    });
}

TEST_F(Windows, PostAndWaitFailsOnceTheLoopHasEnded)
{
    // Lives outside the body so that the window's handle is still held when the loop has ended.
    std::shared_ptr<Window> kept;
    run_scenario(*m_app, [&] {
        auto main = m_app->build_window(WindowConfig {});
        ASSERT_TRUE(main);
        kept = *main;
    });
    // Nothing takes up posted work any more, so the call has to fail at once; waiting for an
    // answer would never end.
    auto late = kept->show();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind(), DesktopErrorKind::LoopEnded);
    // Building a window needs the loop too and is refused in the same state.
    EXPECT_FALSE(m_app->build_window(pill_description()));
}

} // namespace
} // namespace tobrin::desktop
