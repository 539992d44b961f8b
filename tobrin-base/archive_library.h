#pragma once

// libarchive, opened by the first archive read (a model or an update unpacked). A
// program waiting hidden never unpacks anything: linking libarchive would load it and
// the compression libraries it needs at every start.

#include "tobrin-base/base_error.h"

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <memory>
#include <string>

namespace tobrin::base {

// Every libarchive function the program calls (tests that write archives link it).
#define TOBRIN_ARCHIVE_FUNCTIONS(X) \
    X(archive_read_new) \
    X(archive_read_free) \
    X(archive_read_support_filter_bzip2) \
    X(archive_read_support_filter_gzip) \
    X(archive_read_support_filter_xz) \
    X(archive_read_support_filter_zstd) \
    X(archive_read_support_format_tar) \
    X(archive_read_open_filename) \
    X(archive_read_next_header) \
    X(archive_read_data) \
    X(archive_filter_count) \
    X(archive_filter_code) \
    X(archive_errno) \
    X(archive_error_string) \
    X(archive_entry_pathname) \
    X(archive_entry_filetype) \
    X(archive_entry_hardlink) \
    X(archive_entry_symlink) \
    X(archive_entry_perm) \
    X(archive_entry_sparse_count)

// The functions' types come from the headers we compile against; the symbols themselves
// are only looked up at run time.
struct ArchiveApi {
#define TOBRIN_ARCHIVE_SLOT(name) decltype(&::name) name { nullptr };
    TOBRIN_ARCHIVE_FUNCTIONS(TOBRIN_ARCHIVE_SLOT)
#undef TOBRIN_ARCHIVE_SLOT
};

// The file name of the libarchive the build linked against (its SONAME): the headers'
// types hold for that ABI, so no other is opened.
std::string archive_library_name();

// Opens the library and looks up every function. A library that cannot be opened, or
// lacks a function, is LibraryOpen naming it; the handle is closed again. On success
// the library stays open for the rest of the process.
std::expected<std::unique_ptr<const ArchiveApi>, BaseError> open_archive_library(const std::string& name);

// The library of archive_library_name(), opened by the first call (concurrent first
// calls wait for it). A failure is logged once and returned to every caller.
std::expected<const ArchiveApi*, BaseError> archive_library();

} // namespace tobrin::base
