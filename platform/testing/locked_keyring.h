#pragma once

#include <memory>
#include <string>

namespace tobrin::platform::testing {

// Locks the default collection of the test desktop's keyring (gnome-keyring started by
// scripts/with-desktop, whose password is a single newline) so that no prompt can
// unlock it: while this object lives it holds
// the bus name of the keyring's prompter, and an unlock prompt then ends the way a
// dismissed one does. The destructor unlocks the collection again without a prompt.
class LockedKeyring {
public:
    LockedKeyring();
    ~LockedKeyring();
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

    // Empty once the collection is locked; otherwise what went wrong.
    const std::string& failure() const { return m_failure; }
    // Unlocks the collection with its password, as the user's login does; returns
    // what went wrong, empty on success. Later calls do nothing.
    std::string unlock();

private:
    struct Bus;
    std::unique_ptr<Bus> m_bus;
    std::string m_failure;
};

} // namespace tobrin::platform::testing
