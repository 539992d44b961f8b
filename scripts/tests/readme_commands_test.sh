#!/usr/bin/env bash
# The README's install and uninstall commands, run as written (taken from README.md, so
# a change there is what runs here) on an installation of this build in a home of the
# test's own:
# - the links that give the self-updating installation in ~/.local/opt/tobrin its menu
#   entry, icons, manual page and `tobrin` on PATH, and their removal;
# - the uninstall, against data, state, cache and config folders (at places of their
#   own, through the XDG variables) and keyring items filled as the program fills them:
#   nothing of the program is left afterwards.
# The README names the identifier this build uses and no other. Needs the test desktop's
# keyring (scripts/with-desktop); without a session bus it is skipped (77).
# Usage: readme_commands_test.sh <build folder> <application id> <source folder>
set -euo pipefail
build="$1"
id="$2"
source="$3"

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    echo "needs the test desktop's keyring (scripts/with-desktop)"
    exit 77
fi

root="$(mktemp -d)"
work="$(mktemp -d)"
trap 'secret-tool clear service "$id" 2>/dev/null || true; rm -rf "$root" "$work"' EXIT

fail=0
failed() {
    echo "$*"
    fail=1
}

# The fenced block that follows the line `<!-- name -->`.
readme_block() {
    awk -v mark="<!-- $1 -->" '
        $0 == mark { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$source/README.md"
}

# Runs a README block as a user types it in a shell: from a folder whose build/install
# is this build, with the test's home and XDG folders.
run_block() {
    local text
    text="$(readme_block "$1")"
    if [[ -z "$text" ]]; then
        failed "README.md has no block after <!-- $1 -->"
        return 0
    fi
    (cd "$work" && bash -euo pipefail -c "$text") || failed "the README's $1 commands failed"
}

others="$(grep -oE '\b[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+\.Tobrin\b' "$source/README.md" | sort -u | grep -vxF "$id" || true)"
[[ -z "$others" ]] || failed "README.md names identifiers this build does not use: $others"

mkdir -p "$work/build"
ln -s "$build" "$work/build/install"
export HOME="$root/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_CONFIG_HOME

# The self-updating installation: found by the desktop and the shell through the links.
run_block install-links
opt="$HOME/.local/opt/tobrin"
entry="$HOME/.local/share/applications/$id.desktop"
# GLib looks for an entry by its name where desktops do ($XDG_DATA_HOME/applications,
# by default ~/.local/share/applications) and loads it only when its program exists.
found_exec="$(python3 - "$id.desktop" <<'PY'
import ctypes, sys
gio = ctypes.CDLL("libgio-2.0.so.0")
gio.g_desktop_app_info_new.restype = ctypes.c_void_p
gio.g_desktop_app_info_new.argtypes = [ctypes.c_char_p]
gio.g_app_info_get_executable.restype = ctypes.c_char_p
gio.g_app_info_get_executable.argtypes = [ctypes.c_void_p]
info = gio.g_desktop_app_info_new(sys.argv[1].encode())
if info:
    sys.stdout.write(gio.g_app_info_get_executable(info).decode())
PY
)"
[[ "$found_exec" == "$opt/bin/tobrin" ]] || failed "the menu does not find the entry starting $opt/bin/tobrin (found: '$found_exec')"
version="$(PATH="$HOME/.local/bin:$PATH" tobrin --version 2>&1)" || failed "tobrin on PATH does not run: $version"
[[ "$(PATH="$HOME/.local/bin:$PATH" command -v tobrin)" == "$HOME/.local/bin/tobrin" ]] || failed "tobrin is not on PATH"
icons=0
while IFS= read -r icon; do
    icons=$((icons + 1))
    linked="$HOME/.local/share/icons/${icon#"$opt/share/icons/"}"
    [[ "$(readlink -f "$linked")" == "$icon" ]] || failed "no link to the icon $icon"
done < <(find "$opt/share/icons" -type f -name "$id.*")
((icons > 0)) || failed "the installation has no icons"
[[ "$(readlink -f "$HOME/.local/share/man/man1/tobrin.1")" == "$opt/share/man/man1/tobrin.1" ]] || failed "no link to the manual page"

run_block uninstall-links
left="$(find "$HOME" \( -type f -o -type l \) -print)"
[[ -z "$left" ]] || failed "left after removing the self-updating installation:"$'\n'"$left"

# The installation among other programs, and everything of the user's, at folders of
# their own.
cmake --install "$build" --prefix "$HOME/.local" >/dev/null
export XDG_DATA_HOME="$root/xdg/data" XDG_STATE_HOME="$root/xdg/state" XDG_CACHE_HOME="$root/xdg/cache"
export XDG_CONFIG_HOME="$root/xdg/config"
plant() { mkdir -p "$(dirname "$1")" && printf 'x' >"$1"; }
for file in settings.json history.db history.db-wal recordings/1700000000000-0001.wav models/ggml-tiny.bin \
    webview/data/localstorage/ipc_tobrin_0.localstorage localstorage/ipc_tobrin_0.localstorage; do
    plant "$XDG_DATA_HOME/$id/$file"
done
plant "$XDG_STATE_HOME/$id/logs/tobrin.log"
plant "$XDG_STATE_HOME/$id/logs/tobrin_2024-01-01_10-00-00.log"
plant "$XDG_CACHE_HOME/$id/webview/cache/WebKitCache/salt"
plant "$XDG_CACHE_HOME/$id/WebKitCache/salt"
plant "$XDG_CONFIG_HOME/$id/gtk-state"
plant "$XDG_CONFIG_HOME/autostart/$id.desktop"
for provider in gemini openai anthropic openai-compatible; do
    printf 'key-%s' "$provider" | secret-tool store --label="Tobrin $provider API key" service "$id" account "$provider"
done
stored="$(secret-tool search --all service "$id" 2>&1 | grep -c '^attribute.account' || true)"
[[ "$stored" == 4 ]] || failed "the keyring did not take the test's keys ($stored stored)"

run_block uninstall
left="$(find "$root" \( -type f -o -type l -o -name "*$id*" -o -name tobrin \) -print)"
[[ -z "$left" ]] || failed "left after the uninstall:"$'\n'"$left"
keys="$(secret-tool search --all service "$id" 2>&1 || true)"
[[ -z "$keys" ]] || failed "keyring items left after the uninstall:"$'\n'"$keys"

exit "$fail"
