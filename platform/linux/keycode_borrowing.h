#pragma once

// Which borrowed keycode carries which character, planned ahead for a text.
//
// A character the keyboard map lacks is typed on a spare keycode mapped to it. The
// focused application reads a key under the map it fetched last, and it fetches the
// map lazily, at the first key after a change: a keycode mapped to another character
// before the application read the keys typed on it would make those keys type the new
// character. So the text goes in batches: every keycode a batch needs is mapped at
// once, before its first key, and no keycode is mapped anew while a key of its batch
// could still be read, since the application may fetch the map at any moment of the
// batch. Between batches the typing waits until the application has read the keys
// typed on the keycodes about to change.
//
// Invariants of a batch [from, end):
//   1. every character in it that needs a borrowed keycode is carried by one once the
//      batch's mappings are made;
//   2. a keycode is mapped at most once per batch, and never one whose character is
//      typed earlier in the same batch;
//   3. end > from whenever there is at least one keycode.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tobrin::platform {

// The keysym standing for "typed on the keyboard's own keys" or "keycode empty".
inline constexpr std::uint32_t kNoBorrowedKeysym = 0;

struct BorrowedMapping {
    std::size_t slot;     // index into the borrowed keycodes
    std::uint32_t keysym; // what it carries from now on
};

struct BorrowBatch {
    std::size_t end;                       // the batch is [from, end)
    std::vector<BorrowedMapping> mappings; // made before its first key
};

// `needed`: per character, the keysym it needs a borrowed keycode for, or
// kNoBorrowedKeysym when the keyboard types it. `carried`: what each borrowed keycode
// carries now (kNoBorrowedKeysym when empty). Of the keycodes free to take, an empty
// one goes first, then the one whose character comes back latest in the text (or
// never), so a repeated character keeps its keycode. With no keycode at all, a
// character needing one ends the batch where it stands (end == from if it is first).
BorrowBatch plan_borrow_batch(std::span<const std::uint32_t> needed, std::size_t from,
                              std::span<const std::uint32_t> carried);

} // namespace tobrin::platform
