#pragma once

// What the program accepts as JSON from its own pages. Every page call is read under
// these limits before anything else sees it, so what a command receives (a settings
// patch, an event payload) is already bounded.

#include "tobrin-base/json_reader.h"

#include <cstddef>

namespace tobrin::base {

// Each key once, no byte-order mark, and a depth far beyond what any call needs (a
// settings patch inside its call is four levels deep) but far short of what could
// exhaust a stack: copying, comparing and printing a tree all recurse.
inline constexpr JsonPolicy kPageJsonPolicy {
    .duplicate_keys = DuplicateKeys::Refuse,
    .byte_order_mark = ByteOrderMark::Refuse,
    .max_depth = 64,
};

// The longest page call, in bytes of JSON text. The largest a page sends is a
// transcript (copied, or edited in the history), a few hundred kilobytes for hours of
// speech; the limit keeps a page from making the program build a tree many times the
// size of its text.
inline constexpr std::size_t kMaxPageJsonBytes = 8 * 1024 * 1024;

} // namespace tobrin::base
