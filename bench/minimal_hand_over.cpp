// The floor of a second launch: the same hand-over as `tobrin --toggle`, written
// directly on the socket by a process that does nothing else, so what it costs is the
// process start and the running program's answer alone. second_launch_bench times it
// beside the launcher.
//
//   minimal_hand_over <socket> <message>
//
// Sends <message> framed as the launcher does (length, 32 bits little-endian, then the
// bytes), checks that the peer is this user as the launcher does, and waits for the
// acknowledgement and then for the running program to close the connection. Exits 0
// when the hand-over was taken. Only the C library: no allocation, no C++ runtime.

#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool send_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::size_t path_length = std::strlen(argv[1]);
    if (path_length >= sizeof address.sun_path)
        return 1;
    std::memcpy(address.sun_path, argv[1], path_length);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 1;
    ucred credentials {};
    socklen_t credentials_length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &credentials_length) != 0
        || credentials.uid != ::getuid())
        return 1;

    auto length = static_cast<std::uint32_t>(std::strlen(argv[2]));
    const char header[4] = { static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                             static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff) };
    if (!send_all(fd, header, sizeof header) || !send_all(fd, argv[2], length))
        return 1;
    char accepted = 0;
    if (::recv(fd, &accepted, 1, 0) != 1 || accepted != '1')
        return 1;
    // Most hand-overs are closed without an answer; one that comes is read and dropped.
    char rest[256];
    while (::recv(fd, rest, sizeof rest, 0) > 0) { }
    ::close(fd);
    return 0;
}
