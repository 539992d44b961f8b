#include "platform/linux/keycode_borrowing.h"

#include <algorithm>
#include <limits>

namespace tobrin::platform {

BorrowBatch plan_borrow_batch(std::span<const std::uint32_t> needed, std::size_t from,
                              std::span<const std::uint32_t> carried)
{
    std::vector<std::uint32_t> slots(carried.begin(), carried.end());
    // A slot is locked once a key of this batch is typed on it (or will be, for a
    // mapping made by this batch): its character must stay until the batch is read.
    std::vector<bool> locked(slots.size(), false);
    BorrowBatch batch { from, {} };

    // The larger, the better a slot is to take: an empty one, then one whose
    // character is not needed again in this text (a later call may still want it),
    // then the one needed again latest.
    auto rank_of = [&](std::uint32_t keysym, std::size_t after) {
        constexpr auto kLargest = std::numeric_limits<std::size_t>::max();
        if (keysym == kNoBorrowedKeysym)
            return kLargest;
        auto found = std::find(needed.begin() + static_cast<std::ptrdiff_t>(after), needed.end(), keysym);
        return found == needed.end() ? kLargest - 1 : static_cast<std::size_t>(found - needed.begin());
    };

    for (std::size_t pos = from; pos < needed.size(); ++pos) {
        std::uint32_t keysym = needed[pos];
        if (keysym == kNoBorrowedKeysym) {
            batch.end = pos + 1;
            continue;
        }
        auto held = std::ranges::find(slots, keysym);
        if (held != slots.end()) {
            locked[static_cast<std::size_t>(held - slots.begin())] = true;
            batch.end = pos + 1;
            continue;
        }
        std::size_t chosen = slots.size();
        std::size_t chosen_rank = 0;
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            if (locked[slot])
                continue;
            std::size_t rank = rank_of(slots[slot], pos + 1);
            if (chosen == slots.size() || rank > chosen_rank) {
                chosen = slot;
                chosen_rank = rank;
            }
        }
        if (chosen == slots.size())
            return batch; // every slot carries a character of this batch
        slots[chosen] = keysym;
        locked[chosen] = true;
        batch.mappings.push_back({ chosen, keysym });
        batch.end = pos + 1;
    }
    return batch;
}

} // namespace tobrin::platform
