#!/usr/bin/env bash
# `cmake --install` lays the program out as a Linux desktop program under a prefix:
# the binary finds its private libraries and its resources beside itself, and the
# desktop entry starts the installed binary.
# Usage: install_layout_test.sh <build folder> <application id>
set -euo pipefail
build="$1"
id="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
expect_file() {
    if [[ ! -f "$prefix/$1" ]]; then
        echo "missing: $1"
        fail=1
    fi
}
expect_file bin/tobrin
expect_file lib/tobrin/libsherpa-onnx-c-api.so
expect_file lib/tobrin/libonnxruntime.so
for sound in start stop cancel error; do
    expect_file "share/$id/sounds/$sound.wav"
done
expect_file "share/$id/silero_vad.onnx"
expect_file "share/icons/hicolor/256x256/apps/$id.png"
expect_file "share/applications/$id.desktop"
expect_file share/man/man1/tobrin.1

if ! grep -qx "Exec=$prefix/bin/tobrin" "$prefix/share/applications/$id.desktop"; then
    echo "the desktop entry does not start the installed binary:"
    cat "$prefix/share/applications/$id.desktop"
    fail=1
fi
if ! grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop"; then
    echo "the desktop entry does not name the installed icon"
    fail=1
fi

# Every library resolves, the private ones from the prefix, not from the build tree.
libraries="$(ldd "$prefix/bin/tobrin")"
if grep -q "not found" <<<"$libraries"; then
    grep "not found" <<<"$libraries"
    fail=1
fi
for private in libsherpa-onnx-c-api.so libonnxruntime.so; do
    if ! grep -q "$private => $prefix/bin/../lib/tobrin/$private" <<<"$libraries"; then
        echo "$private does not come from the prefix:"
        grep "$private" <<<"$libraries" || true
        fail=1
    fi
done

if ((fail)); then
    exit 1
fi
echo "1 passed, 0 failed"
