/*
 * Moves length-prefixed messages over a connected socket. send_frame() and receive_frame() both
 * rest on transfer(), which succeeds only when every byte has moved, while wait_readable() waits
 * without a limit for a peer that may take long to answer.
 */
#include "desktop/instance_wire.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace tobrin::desktop::instance_wire {

bool transfer(int fd, char* data, std::size_t size, bool writing, int timeout_ms)
{
    // The deadline is set once for all rounds, so bytes trickling in do not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < size) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll() wait forever.
        if (left.count() <= 0)
            return false;
        pollfd waiting { fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0 };
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default
        // end the process.
        ssize_t moved = writing ? ::send(fd, data + done, size - done, MSG_NOSIGNAL)
                                : ::recv(fd, data + done, size - done, 0);
        if (moved < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (moved <= 0)
            return false;
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

bool send_frame(int fd, std::string_view message)
{
    if (message.size() > kMaxMessageBytes)
        return false;
    auto length = static_cast<std::uint32_t>(message.size());
    // Lowest byte first: a length of 300 goes out as 2c 01 00 00.
    std::string frame = { static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                          static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff) };
    frame.append(message);
    return transfer(fd, frame.data(), frame.size(), true, kReadTimeoutMs);
}

std::optional<std::string> receive_frame(int fd)
{
    char header[4];
    if (!transfer(fd, header, 4, false, kReadTimeoutMs))
        return std::nullopt;
    std::uint32_t length = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bits.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(header[i]);
    // Checked before the buffer is allocated, since the length is the peer's claim.
    if (length > kMaxMessageBytes)
        return std::nullopt;
    std::string message(length, '\0');
    if (!transfer(fd, message.data(), length, false, kReadTimeoutMs))
        return std::nullopt;
    return message;
}

bool wait_readable(int fd)
{
    for (;;) {
        pollfd waiting { fd, POLLIN, 0 };
        int ready = ::poll(&waiting, 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // A hang-up also counts as readable; receive_frame() then fails on the header.
        return ready > 0;
    }
}

} // namespace tobrin::desktop::instance_wire
