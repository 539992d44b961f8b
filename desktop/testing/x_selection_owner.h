/*
 * Claims the CLIPBOARD selection while constructing, then leaves the display connection to one
 * thread that turns every SelectionRequest into a property on the requestor's window followed by a
 * SelectionNotify. The two threads take turns on the connection: the constructor ends its X calls
 * before the thread starts, and the destructor joins the thread before closing the display. A pipe
 * carries the stop signal, so the thread can wait for X events and for shutdown in one poll.
 */
#pragma once

// Another program's clipboard for tests: owns the CLIPBOARD selection on a display
// connection of its own and serves the given targets from a thread, or never answers
// at all, like a hung program.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tobrin::testing {

class XSelectionOwner {
public:
    struct Target {
        std::string name; // also the data's type
        std::string bytes;
    };
    enum class Answers { Yes, Never };

    XSelectionOwner(std::vector<Target> targets, Answers answers)
        : m_targets(std::move(targets))
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_targets_atom = XInternAtom(m_display, "TARGETS", False);
        XSetSelectionOwner(m_display, m_clipboard, m_window, CurrentTime);
        XSync(m_display, False);
        // XSetSelectionOwner reports no failure, so the owner is read back from the server; owns()
        // stays false if the display did not open or the claim did not take.
        m_owns = XGetSelectionOwner(m_display, m_clipboard) == m_window;
        // With Answers::Never no thread starts: the window still owns the selection, but requests
        // pile up unread.
        if (answers == Answers::Yes && ::pipe(m_stop) == 0)
            m_thread = std::thread([this] { serve(); });
    }

    ~XSelectionOwner()
    {
        if (m_thread.joinable()) {
            char byte = 0;
            (void)!::write(m_stop[1], &byte, 1);
            m_thread.join();
            ::close(m_stop[0]);
            ::close(m_stop[1]);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }

    XSelectionOwner(const XSelectionOwner&) = delete;
    XSelectionOwner& operator=(const XSelectionOwner&) = delete;

    bool owns() const { return m_owns; }

private:
    void serve()
    {
        for (;;) {
            pollfd watched[2] = { { ConnectionNumber(m_display), POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
            // Xlib may already hold events in its own queue, which poll on the socket would not
            // show, so the queue is checked before sleeping.
            if (XPending(m_display) == 0) {
                ::poll(watched, 2, -1);
                if (watched[1].revents != 0)
                    return;
                // The socket can turn readable without a complete event; XNextEvent would then
                // block and miss the stop pipe.
                if (XPending(m_display) == 0)
                    continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == SelectionRequest)
                answer(event.xselectionrequest);
        }
    }

    void answer(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // None means refusal, and stays in place unless a branch below stores data.
        reply.property = None;
        // Old clients may leave the property out; the convention is then to use the target's atom
        // as the property name.
        Atom property = request.property != None ? request.property : request.target;
        if (request.target == m_targets_atom) {
            std::vector<Atom> atoms { m_targets_atom };
            for (const auto& target : m_targets)
                atoms.push_back(XInternAtom(m_display, target.name.c_str(), False));
            // Format 32 data is passed to Xlib as an array of long, which is the size of Atom, so
            // the vector's memory fits as it is.
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            reply.property = property;
        } else {
            for (const auto& target : m_targets) {
                if (XInternAtom(m_display, target.name.c_str(), False) != request.target)
                    continue;
                XChangeProperty(m_display, request.requestor, property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(target.bytes.data()),
                                static_cast<int>(target.bytes.size()));
                reply.property = property;
            }
        }
        // Sent after the property is written, because the requestor reads the property once this
        // event arrives.
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(m_display);
    }

    std::vector<Target> m_targets;
    Display* m_display { nullptr };
    Window m_window { 0 };
    Atom m_clipboard { None };
    Atom m_targets_atom { None };
    bool m_owns { false };
    int m_stop[2] { -1, -1 };
    std::thread m_thread;
};

} // namespace tobrin::testing
