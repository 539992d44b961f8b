#!/usr/bin/env bash
# `cmake --install --strip` lays the program out as a Linux desktop program under a
# prefix: the binary finds its private libraries beside itself and its resources in
# share/tobrin, and nothing lands in share/<application id>, which under the prefix
# ~/.local is the user's data folder; the desktop entry starts the installed binary,
# and the entry, the metainfo and the icons are where desktops look for them. Prefixes
# holding a space, a `$` and a backslash must give an entry that desktop-file-validate
# accepts and GLib loads. The installed binary is a launcher that links none of the
# desktop (a second launch hands over before GTK, WebKit and the engines load) and
# opens the program's library from lib/tobrin; neither names a folder of the source or
# build tree. The licence and the bundled components' notices are installed, and no
# installed library or model is missing from the notices.
# Usage: install_layout_test.sh <build folder> <application id> <source folder> [sanitized|plain]
set -euo pipefail
# A check reads a command's whole output before grep -q looks at it: piped, grep -q
# stops at the first match, the writer dies of SIGPIPE, and pipefail turns the match
# into a failure.
build="$1"
id="$2"
source="$3"
sanitized="${4:-plain}"
top="$(mktemp -d)"
trap 'rm -rf "$top"' EXIT

fail=0
failed() {
    echo "$*"
    fail=1
}

# What GLib makes of an installed entry: the program a launcher starts. GDesktopAppInfo
# loads an entry only when the program its Exec names exists; the Exec it hands on is
# split as a shell does.
glib_executable() {
    python3 - "$1" <<'PY'
import ctypes, sys
gio = ctypes.CDLL("libgio-2.0.so.0")
gio.g_desktop_app_info_new_from_filename.restype = ctypes.c_void_p
gio.g_desktop_app_info_new_from_filename.argtypes = [ctypes.c_char_p]
gio.g_app_info_get_commandline.restype = ctypes.c_char_p
gio.g_app_info_get_commandline.argtypes = [ctypes.c_void_p]
gio.g_shell_parse_argv.restype = ctypes.c_int
gio.g_shell_parse_argv.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_char_p)), ctypes.c_void_p]
info = gio.g_desktop_app_info_new_from_filename(sys.argv[1].encode())
if not info:
    sys.exit("GLib does not load the entry")
count = ctypes.c_int()
argv = ctypes.POINTER(ctypes.c_char_p)()
if not gio.g_shell_parse_argv(gio.g_app_info_get_commandline(info), ctypes.byref(count), ctypes.byref(argv), None):
    sys.exit("GLib cannot split the entry's Exec")
sys.stdout.write(argv[0].decode())
PY
}

check_prefix() {
    local prefix="$1"
    local entry="$prefix/share/applications/$id.desktop"
    cmake --install "$build" --prefix "$prefix" --strip >/dev/null

    local expected=(bin/tobrin lib/tobrin/libtobrin-program.so lib/tobrin/libsherpa-onnx-c-api.so lib/tobrin/libonnxruntime.so
        share/tobrin/silero_vad.onnx "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml"
        "share/icons/hicolor/scalable/apps/$id.svg" share/man/man1/tobrin.1
        share/doc/tobrin/LICENSE share/doc/tobrin/THIRD-PARTY-NOTICES)
    local sound size
    for sound in start stop cancel error; do
        expected+=("share/tobrin/sounds/$sound.wav")
    done
    for size in 16 24 32 48 64 128 256 512; do
        expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
    done
    local file
    for file in "${expected[@]}"; do
        [[ -f "$prefix/$file" ]] || failed "missing: $file"
        # Everything installed is listed for the packager and for uninstalling.
        grep -qxF "$prefix/$file" "$build/install_manifest.txt" || failed "not in install_manifest.txt: $prefix/$file"
    done
    if [[ -e "$prefix/share/$id" ]]; then
        failed "the installation writes into share/$id, the data folder of a user of the prefix:"
        find "$prefix/share/$id"
    fi
    [[ -f "$entry" ]] || return 0

    if ! grep -qx "Icon=$id" "$entry" || ! grep -qx "StartupWMClass=$id" "$entry"; then
        failed "the desktop entry does not name the icon and the window class $id:"
        cat "$entry"
    fi
    if ! desktop-file-validate "$entry"; then
        failed "desktop-file-validate refuses the entry for the prefix $prefix:"
        cat "$entry"
    fi
    local executable
    if ! executable="$(glib_executable "$entry")" || [[ "$executable" != "$prefix/bin/tobrin" ]]; then
        failed "GLib starts '${executable:-nothing}', not '$prefix/bin/tobrin', from:"
        cat "$entry"
    fi
    local binary
    for binary in bin/tobrin lib/tobrin/libtobrin-program.so lib/tobrin/libsherpa-onnx-c-api.so lib/tobrin/libonnxruntime.so; do
        if grep -q '\.symtab' <<<"$(readelf -S "$prefix/$binary")"; then
            failed "the installed $binary is not stripped"
        fi
    done
}

for tool in desktop-file-validate appstreamcli readelf strings python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/setup --test)"
        exit 1
    fi
done

plain="$top/plain"
check_prefix "$plain"
if ! grep -qx "Exec=$plain/bin/tobrin" "$plain/share/applications/$id.desktop"; then
    failed "a plain prefix's Exec is not the bare path:"
    cat "$plain/share/applications/$id.desktop"
fi
if ! appstreamcli validate --no-net "$plain/share/metainfo/$id.metainfo.xml"; then
    failed "the metainfo does not validate"
fi
if ! grep -q '<project_license>MIT</project_license>' "$plain/share/metainfo/$id.metainfo.xml"; then
    failed "the metainfo does not name the project's licence"
fi
# Every library and model of others that the prefix holds has its licence text in the
# notices file.
if ! python3 "$source/tools/make_notices.py" --components "$source/assets/licenses/components.json" \
    --check-installed "$plain"; then
    failed "the installation carries components that the notices file does not cover"
fi

# Every library the program library links resolves.
libraries="$(ldd "$plain/lib/tobrin/libtobrin-program.so")"
if grep -q "not found" <<<"$libraries"; then
    grep "not found" <<<"$libraries"
    fail=1
fi
# The private libraries, FFmpeg, libcurl, libarchive, OpenCC and CLD2 are opened when
# first needed, not linked: the program library finds the private ones beside itself
# through its run path, and sherpa-onnx finds its onnxruntime beside itself.
if grep -qE 'libsherpa|libonnxruntime|libavformat|libavcodec|libavutil|libcurl|libarchive|libopencc|libcld2' <<<"$libraries"; then
    failed "the program library links a library it opens when first needed:"
    echo "$libraries"
fi
if ! grep -qE '\((RUNPATH|RPATH)\).*\[\$ORIGIN\]' <<<"$(readelf -d "$plain/lib/tobrin/libtobrin-program.so")"; then
    failed "the program library does not search its own folder for the private libraries:"
    readelf -d "$plain/lib/tobrin/libtobrin-program.so" | grep -E 'RUNPATH|RPATH' || true
fi
if ! grep -q "libonnxruntime.so => $plain/lib/tobrin/libonnxruntime.so" \
    <<<"$(ldd "$plain/lib/tobrin/libsherpa-onnx-c-api.so")"; then
    failed "sherpa-onnx does not find the onnxruntime of the prefix"
fi

# The launcher loads nothing of the desktop, the engines or the private libraries.
launcher_libraries="$(ldd "$plain/bin/tobrin")"
if grep -qE 'libgtk|libwebkit|libjavascriptcore|libsoup|libX11|libsherpa|libonnxruntime|libtobrin' <<<"$launcher_libraries"; then
    failed "the launcher links more than it needs:"
    echo "$launcher_libraries"
fi

# No folder of the machine that built it: the source tree (also as the real place of
# its third_party link) and the build tree. A sanitized build is the exception for the
# names of its source files and headers: the sanitizer's description of each global
# names the file that defines it (a header for an inline variable) as the compiler was
# given it, and no prefix map reaches that.
folders=("$source" "$(realpath "$source/third_party")" "$(realpath "$build")")
for binary in bin/tobrin lib/tobrin/libtobrin-program.so; do
    texts="$(strings -a "$plain/$binary")"
    if [[ "$sanitized" == sanitized ]]; then
        texts="$(grep -vE '^/.*\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inl)$' <<<"$texts" || true)"
    fi
    for folder in "${folders[@]}"; do
        if grep -qF "$folder" <<<"$texts"; then
            failed "the installed $binary names $folder:"
            grep -F "$folder" <<<"$texts" | head -5
        fi
    done
done

for awkward in "$top/my apps" "$top/a\$HOME"; do
    check_prefix "$awkward"
done

# CMake itself cannot install under a folder whose name holds a backslash (it takes it
# for a separator), but an installation may be moved there: the entry the install
# step would write for such a prefix, and for other characters the Exec key reserves.
# (Not "%": its escape "%%" is right, but GLib 2.74 looks for the program without
# undoing it and so refuses the entry.)
cat >"$top/write_entry.cmake" <<'CMAKE'
include("${source}/cmake/desktop_entry.cmake")
tobrin_write_desktop_entry("${template}" "${file}" "${prefix}")
CMAKE
for awkward in "$top/back\\slash" "$top/\"quoted\" \`tick\`"; do
    mkdir -p "$awkward/bin" "$awkward/share/applications"
    ln -s "$(type -P true)" "$awkward/bin/tobrin"
    entry="$awkward/share/applications/$id.desktop"
    cmake -Dsource="$source" -Dtemplate="$build/app/desktop/$id.desktop.in" -Dfile="$entry" -Dprefix="$awkward" \
        -P "$top/write_entry.cmake"
    if ! desktop-file-validate "$entry"; then
        failed "desktop-file-validate refuses the entry for the prefix $awkward:"
        cat "$entry"
    fi
    if ! executable="$(glib_executable "$entry")" || [[ "$executable" != "$awkward/bin/tobrin" ]]; then
        failed "GLib starts '${executable:-nothing}', not '$awkward/bin/tobrin', from:"
        cat "$entry"
    fi
done

if ((fail)); then
    exit 1
fi
echo "1 passed, 0 failed"
