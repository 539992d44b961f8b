# Every library from outside the project is found here, once, and used everywhere by
# the one name made here. A folder never looks a package up itself.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibArchive REQUIRED)
if(TOBRIN_TESTS)
    find_package(GTest REQUIRED)
    find_package(benchmark REQUIRED)
endif()

# PkgConfig::<NAME> for each pkg-config module. Their headers are system headers: GTK's
# and others' are not -Wpedantic clean, and their warnings are not ours to fix.
set(tobrin_pkg_config_modules
    CURL libcurl
    ICU_UC icu-uc
    CPP_HTTPLIB cpp-httplib
    OPENCC opencc
    SOXR soxr
    AVFORMAT libavformat
    AVCODEC libavcodec
    AVUTIL libavutil
    SWRESAMPLE libswresample
    LIBSECRET libsecret-1
    LIBPULSE libpulse
    LIBPULSE_SIMPLE libpulse-simple
    GIO gio-2.0
    GIO_UNIX gio-unix-2.0
    X11 x11
    XI xi
    XTST xtst
    XEXT xext
    GTK gtk+-3.0
    WEBKIT webkit2gtk-4.1
    SOUP libsoup-3.0
    APPINDICATOR ayatana-appindicator3-0.1
    SODIUM libsodium
    BROTLI_DEC libbrotlidec
    BROTLI_ENC libbrotlienc)
while(tobrin_pkg_config_modules)
    list(POP_FRONT tobrin_pkg_config_modules name module)
    pkg_check_modules(${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    get_target_property(dirs PkgConfig::${name} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
        set_target_properties(PkgConfig::${name} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dirs}")
    endif()
endwhile()

# CLD2 ships neither a CMake package nor a pkg-config file.
find_library(TOBRIN_CLD2_LIBRARY cld2 REQUIRED)
find_path(TOBRIN_CLD2_INCLUDE_DIR cld2/public/compact_lang_det.h REQUIRED)
add_library(cld2::cld2 UNKNOWN IMPORTED GLOBAL)
set_target_properties(cld2::cld2 PROPERTIES
    IMPORTED_LOCATION "${TOBRIN_CLD2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${TOBRIN_CLD2_INCLUDE_DIR}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${TOBRIN_CLD2_INCLUDE_DIR}")
