#pragma once

// The folders and files that hold what the user said and dictated are for their eyes
// only: folders 0700, files 0600, whatever the process's umask.

#include "tobrin-store/store_error.h"

#include <expected>
#include <filesystem>

namespace tobrin::store {

// Whether a folder that already exists, wider than 0700, is narrowed.
enum class NarrowExisting { No, Yes };

// Creates `folder` as 0700 (its missing parents with the usual mode). With
// NarrowExisting::Yes an existing folder that others may enter is narrowed when it is a
// real folder (a link points where someone chose) and this user's. Fails only when no
// folder is there afterwards: a refused narrowing is logged, since a file system without
// Unix modes refuses it and the data is no less usable there.
std::expected<void, StoreError> make_private_folder(const std::filesystem::path& folder, NarrowExisting);

// Creates `file` empty as 0600 when missing and narrows an existing regular file of
// this user that others may read. SQLite gives a database's journal, WAL and shared
// memory files the database file's mode, so a database made this way keeps them private.
std::expected<void, StoreError> make_private_file(const std::filesystem::path& file);

// Narrows `file` as make_private_file does, when it exists; creates nothing.
void narrow_file_if_present(const std::filesystem::path& file);

} // namespace tobrin::store
