#!/usr/bin/env bash
# A build without tests (-DTOBRIN_TESTS=OFF), as a package or an installation makes
# it, configures with GoogleTest, GoogleMock and Google Benchmark out of reach (a
# find_package of any of them fails the configuration), registers no test, and its
# default target compiles no test and links the program (its launcher and library)
# and nothing else but the build's own tools.
# Usage: configure_without_tests_test.sh <source folder>
set -euo pipefail
source="$1"
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT

if ! cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOBRIN_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$build/configure.log" 2>&1; then
    echo "configuring without tests failed:"
    cat "$build/configure.log"
    exit 1
fi

fail=0
commands="$(ninja -C "$build" -t commands all)"
linked="$(grep -oE ' -o [^ ]+' <<<"$commands" | grep -vE '\.(o|a)$' | sed 's/^ -o //' | sort -u)"
if ! grep -qx 'bin/tobrin' <<<"$linked"; then
    echo "the default target does not link the program"
    fail=1
fi
while read -r program; do
    case "$program" in
        bin/tobrin | lib/tobrin/libtobrin-program.so | tools/tobrin_embed_assets) ;;
        *)
            echo "the default target links $program"
            fail=1
            ;;
    esac
done <<<"$linked"
if grep -E '(_test|_bench)\.cpp|/bench/' <<<"$commands" | head -3 | grep .; then
    echo "the default target compiles test or benchmark sources (above)"
    fail=1
fi
if ! ctest --test-dir "$build" -N | grep -qx 'Total Tests: 0'; then
    echo "tests are registered:"
    ctest --test-dir "$build" -N
    fail=1
fi
exit "$fail"
