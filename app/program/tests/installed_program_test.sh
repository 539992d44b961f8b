#!/usr/bin/env bash
# The program installed as the README shows, into ~/.local, by a user of a build filed
# under the earlier identifier: the installation puts nothing in the data folder, so the
# first start takes the earlier data over; and the installed program finds its sounds
# and voice-activity model, also after the user removed the data folder to start afresh.
# Needs the test desktop (scripts/with-desktop); without a display it is skipped (77).
# Usage: installed_program_test.sh <build folder> <application id>
set -euo pipefail
build="$1"
id="$2"
# kEarlierApplicationId (app/program/earlier_identifier.h)
earlier_id="org.example.Tobrin"

if [[ -z "${DISPLAY:-}" || -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    echo "needs the test desktop (scripts/with-desktop)"
    exit 77
fi

root="$(mktemp -d)"
pid=""
trap '[[ -z "$pid" ]] || kill "$pid" 2>/dev/null || true; rm -rf "$root"' EXIT

fail=0
failed() {
    echo "$*"
    fail=1
}

export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" TOBRIN_NO_HOTKEYS=1
unset XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_CONFIG_HOME TOBRIN_DATA_DIR
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
data="$HOME/.local/share/$id"
log="$HOME/.local/state/$id/logs/tobrin.log"
resources="$HOME/.local/share/tobrin"

earlier="$HOME/.local/share/$earlier_id"
mkdir -p "$earlier/models"
printf '{"debug_mode": true}' >"$earlier/settings.json"
printf 'earlier-model' >"$earlier/models/ggml-tiny.bin"

cmake --install "$build" --prefix "$HOME/.local" >/dev/null

# Starts the installed program in the tray, waits until it is up (its log says the
# shortcut is off) and quits it as a session's end does; the log of that run goes to
# $root/run.log.
run_program() {
    local before=0
    [[ ! -f "$log" ]] || before="$(wc -l <"$log")"
    "$HOME/.local/bin/tobrin" --start-hidden >>"$root/output.txt" 2>&1 &
    pid=$!
    local waited=0
    until [[ -f "$log" ]] && tail -n "+$((before + 1))" "$log" | grep -q "global shortcut disabled"; do
        if ! kill -0 "$pid" 2>/dev/null || ((waited >= 3000)); then
            echo "the installed program did not come up:" >&2
            cat "$root/output.txt" >&2
            kill "$pid" 2>/dev/null || true
            wait "$pid" || true
            pid=""
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    pid=""
    ((status == 0)) || failed "the installed program ended with $status"
    tail -n "+$((before + 1))" "$log" >"$root/run.log"
}

run_program || exit 1
first="$(cat "$root/run.log")"
grep -qF "taken over from $earlier_id: the data folder" <<<"$first" ||
    failed "the first start did not take over the earlier data folder:"$'\n'"$first"
[[ ! -e "$earlier" && "$(cat "$data/models/ggml-tiny.bin" 2>/dev/null)" == earlier-model ]] ||
    failed "the earlier data is not in $data"
grep -q '"debug_mode": *true' "$data/settings.json" 2>/dev/null ||
    failed "the earlier settings are not in $data/settings.json"
grep -qF "resources in $resources" <<<"$first" || failed "the first start did not find $resources:"$'\n'"$first"

rm -rf "$data"
run_program || exit 1
again="$(cat "$root/run.log")"
grep -qF "resources in $resources" <<<"$again" ||
    failed "without its data folder the program did not find $resources:"$'\n'"$again"

exit "$fail"
