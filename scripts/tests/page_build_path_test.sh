#!/usr/bin/env bash
# The page's build command does not depend on the PATH the build was configured under:
# scripts/run configures with third_party's Node first on PATH, the README's install
# commands without it, and each alternation must not rebuild the page (and relink the
# program with it). The page is still built with the Node the configuration found,
# whatever PATH the build runs under.
# Usage: page_build_path_test.sh <source folder> <node>
set -euo pipefail
source="$1"
real_node="$2"
top="$(mktemp -d)"
trap 'rm -rf "$top"' EXIT
build="$top/build"

fail=0
failed() {
    echo "$*"
    fail=1
}

# A Node of its own folder, which the build's PATH never names: it notes each start
# with its arguments (the configuration asks it its version with -p).
mkdir -p "$top/node/bin" "$top/elsewhere"
cat >"$top/node/bin/node" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$*" >>"$top/node-starts"
exec "$real_node" "\$@"
SCRIPT
chmod +x "$top/node/bin/node"

configure() {
    if ! PATH="$1" cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOBRIN_TESTS=OFF \
        -DTOBRIN_NODE="$top/node/bin/node" >"$top/configure.log" 2>&1; then
        echo "configuring under PATH=$1 failed:"
        cat "$top/configure.log"
        exit 1
    fi
}

# Whether the build started that Node for anything but the configuration's question.
page_built_with_node() {
    grep -qv '^-p ' "$top/node-starts" 2>/dev/null
}

configure "$PATH"
if ! ninja -C "$build" app/page.stamp >"$top/build.log" 2>&1; then
    echo "building the page failed:"
    cat "$top/build.log"
    exit 1
fi
page_built_with_node || failed "the page was not built with the Node the configuration found"

# As scripts/run and the README's commands alternate: another folder first on PATH.
# (ninja -n cannot tell: its dry run takes the configuration's glob check for a change.)
for path in "$top/elsewhere:$PATH" "$PATH"; do
    rm -f "$top/node-starts"
    configure "$path"
    if ! PATH="$path" ninja -C "$build" app/page.stamp >"$top/build.log" 2>&1; then
        echo "building under PATH=$path failed:"
        cat "$top/build.log"
        exit 1
    fi
    if page_built_with_node || grep -q 'Building the page' "$top/build.log"; then
        failed "configuring under PATH=$path rebuilt the page:"$'\n'"$(cat "$top/build.log")"
    fi
done
exit "$fail"
