#!/usr/bin/env bash
# The README's install and uninstall commands, run as written (taken from README.md, so
# a change there is what runs here) on an installation of this build, in two homes of
# the test's own: a bare one, and one whose ~/.local already holds the user's own
# programs, menu entries, icons and manual pages:
# - the links that give the self-updating installation in ~/.local/opt/tobrin its menu
#   entry, icons, manual page and `tobrin` on PATH, and their removal;
# - the uninstall, against data, state, cache and config folders (at places of their
#   own, through the XDG variables) and keyring items filled as the program fills them
#   (in the bare home the user never stored a key).
# Each removal leaves the home as it was before: nothing of the program, no folder made
# for it, and everything of the user's. The installed manual page refers to nothing the
# installation does not carry. The README names the identifier this build uses and no
# other. Needs the test desktop's keyring (scripts/with-desktop); without a session bus
# it is skipped (77).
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

# What the home holds now: every file, link and folder, for comparing after a removal.
snapshot() {
    find "$1" -printf '%y %p\n' | sort
}
# Fails when `folder` holds anything more or less than `before` listed.
same_as_before() {
    local before="$1" folder="$2" what="$3" changes
    changes="$(diff <(printf '%s\n' "$before") <(snapshot "$folder"))" || true
    [[ -z "$changes" ]] || failed "$what changed the home (< gone, > left):"$'\n'"$changes"
}

plant() { mkdir -p "$(dirname "$1")" && printf 'x' >"$1"; }

for home_kind in bare lived-in; do
    echo "-- a $home_kind home"
    home_root="$root/$home_kind"
    export HOME="$home_root/home"
    mkdir -p "$HOME"
    unset XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_CONFIG_HOME
    if [[ "$home_kind" == lived-in ]]; then
        for file in .local/bin/their-tool .local/share/applications/their-editor.desktop \
            .local/share/icons/hicolor/48x48/apps/their-editor.png .local/share/icons/hicolor/scalable/apps/their-editor.svg \
            .local/share/man/man1/their-tool.1 .local/opt/their-suite/bin/suite .local/lib/their-library.so; do
            plant "$HOME/$file"
        done
        ln -s /usr/bin/env "$HOME/.local/bin/their-link"
    fi
    before="$(snapshot "$home_root")"

    # The self-updating installation: found by the desktop and the shell through the links.
    run_block install-links
    opt="$HOME/.local/opt/tobrin"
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
    [[ "$found_exec" == "$opt/bin/tobrin" ]] ||
        failed "the menu does not find the entry starting $opt/bin/tobrin (found: '$found_exec')"
    version="$(PATH="$HOME/.local/bin:$PATH" tobrin --version 2>&1)" || failed "tobrin on PATH does not run: $version"
    [[ "$(PATH="$HOME/.local/bin:$PATH" command -v tobrin)" == "$HOME/.local/bin/tobrin" ]] || failed "tobrin is not on PATH"
    icons=0
    while IFS= read -r icon; do
        icons=$((icons + 1))
        linked="$HOME/.local/share/icons/${icon#"$opt/share/icons/"}"
        [[ "$(readlink -f "$linked")" == "$icon" ]] || failed "no link to the icon $icon"
    done < <(find "$opt/share/icons" -type f -name "$id.*")
    ((icons > 0)) || failed "the installation has no icons"
    man_page="$HOME/.local/share/man/man1/tobrin.1"
    [[ "$(readlink -f "$man_page")" == "$opt/share/man/man1/tobrin.1" ]] || failed "no link to the manual page"

    # The manual page's SEE ALSO points at files of the installation, each there.
    see_also="$(awk '/^\.SH/ { inside = ($0 == ".SH SEE ALSO"); next } inside' "$man_page" | sed 's/\\-/-/g')"
    named="$(grep -oE '(^|[[:space:]])share/[^[:space:]():,;]+' <<<"$see_also" | sed 's/^[[:space:]]*//' | sort -u || true)"
    [[ -n "$named" ]] || failed "the manual page's SEE ALSO names nothing the installation carries:"$'\n'"$see_also"
    while IFS= read -r path; do
        [[ -z "$path" || -e "$opt/$path" ]] || failed "the manual page's SEE ALSO names $path, which the installation lacks"
    done <<<"$named"

    run_block uninstall-links
    same_as_before "$before" "$home_root" "removing the self-updating installation"

    # The installation among other programs, and everything of the user's, at folders of
    # their own.
    export XDG_DATA_HOME="$home_root/xdg/data" XDG_STATE_HOME="$home_root/xdg/state"
    export XDG_CACHE_HOME="$home_root/xdg/cache" XDG_CONFIG_HOME="$home_root/xdg/config"
    mkdir -p "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME/autostart"
    if [[ "$home_kind" == lived-in ]]; then
        plant "$XDG_CONFIG_HOME/autostart/their-tool.desktop"
    fi
    before="$(snapshot "$home_root")"
    cmake --install "$build" --prefix "$HOME/.local" >/dev/null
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
    # The bare home's user never stored a key: nothing for `secret-tool clear` to clear.
    if [[ "$home_kind" == lived-in ]]; then
        for provider in gemini openai anthropic openai-compatible; do
            printf 'key-%s' "$provider" |
                secret-tool store --label="Tobrin $provider API key" service "$id" account "$provider"
        done
        stored="$(secret-tool search --all service "$id" 2>&1 | grep -c '^attribute.account' || true)"
        [[ "$stored" == 4 ]] || failed "the keyring did not take the test's keys ($stored stored)"
    fi

    run_block uninstall
    same_as_before "$before" "$home_root" "the uninstall"
    keys="$(secret-tool search --all service "$id" 2>&1 || true)"
    [[ -z "$keys" ]] || failed "keyring items left after the uninstall:"$'\n'"$keys"
done

exit "$fail"
