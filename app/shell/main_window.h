#pragma once

// The main window lives in the tray's shadow: it may not exist yet (a hidden start),
// closing it only hides it, and every way of asking for it (the tray, a second
// launch, an update found) brings it to the front, building it first when needed.

#include "app/shell/overlay.h"
#include "app/shell/shell_error.h"

#include <expected>
#include <memory>
#include <string>

namespace tobrin::app {

// The main window as the controller drives it; every call on the main thread.
class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;
    virtual bool exists() = 0;
    // Builds the window from its description (hidden or shown, as described).
    virtual std::expected<void, ShellError> build() = 0;
    // Unminimizes, shows and focuses it; each request's failure is ignored.
    virtual void present() = 0;
};

class MainWindow : public std::enable_shared_from_this<MainWindow> {
public:
    MainWindow(std::shared_ptr<MainWindowHost>, PostToMain);

    // From any thread, never waiting: one main-thread step presents the window, and
    // builds it first when it does not exist. Building happens there too, behind a
    // flag, so two requests in a row build one window, and a built window is always
    // shown, whatever its description says about visibility.
    void show();

private:
    void show_now();

    std::shared_ptr<MainWindowHost> m_host;
    PostToMain m_post;
    bool m_building { false }; // main thread only
};

} // namespace tobrin::app
