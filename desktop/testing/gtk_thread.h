#pragma once

// GTK on a thread of its own for tests whose body blocks (an insertion waiting for the
// clipboard): the thread initialises GTK and runs the main loop until the helper goes.

#include "desktop/main_loop.h"

#include <gtk/gtk.h>

#include <future>
#include <thread>

namespace tobrin::testing {

class GtkThread {
public:
    GtkThread()
    {
        std::promise<bool> started;
        auto result = started.get_future();
        m_thread = std::thread([this, &started] {
            if (!gtk_init_check(nullptr, nullptr)) {
                started.set_value(false);
                return;
            }
            // Posted before run(): it runs once the loop turns, so the caller never
            // sees the loop before this thread has become its main thread.
            loop.post([&started] { started.set_value(true); });
            loop.run();
        });
        m_ready = result.get();
    }
    ~GtkThread()
    {
        loop.exit(0);
        m_thread.join();
    }
    GtkThread(const GtkThread&) = delete;
    GtkThread& operator=(const GtkThread&) = delete;

    // False when GTK could not be initialised (no display).
    bool ready() const { return m_ready; }

    desktop::MainLoop loop;

private:
    std::thread m_thread;
    bool m_ready { false };
};

} // namespace tobrin::testing
