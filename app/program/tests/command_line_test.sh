#!/usr/bin/env bash
# The built program answers --help and --version by itself and starts nothing: it runs
# here without a display, a session bus or a home of its own, where a program that went
# on to start could not print the usage and exit 0. Any other argument it does not know
# is named on standard error and ignored: the launcher goes on to start the program.
# When the program cannot start, the launcher says so in the program's log too. The man
# page describes every option the usage lists, and the usage every option of the man page.
# Usage: command_line_test.sh <program> <version> <man page> <application id>
set -euo pipefail
program="$1"
version="$2"
man_page="$3"
app_id="$4"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail=0
failed() {
    echo "$1"
    fail=1
}

# Prints the exit status; the output goes to $scratch/out and $scratch/err.
run_bare() {
    local status=0
    env -i PATH=/usr/bin:/bin HOME="$scratch/home" timeout 60 "$program" "$@" >"$scratch/out" 2>"$scratch/err" ||
        status=$?
    echo "$status"
}

for help in --help -h; do
    status="$(run_bare "$help")"
    [[ "$status" == 0 ]] || failed "$help: exit $status: $(cat "$scratch/err")"
    [[ "$(head -n1 "$scratch/out")" == "Usage: tobrin [OPTION]..." ]] || failed "$help: no usage: $(cat "$scratch/out")"
    [[ ! -s "$scratch/err" ]] || failed "$help: wrote to standard error: $(cat "$scratch/err")"
done
cp "$scratch/out" "$scratch/usage"

status="$(run_bare --version)"
[[ "$status" == 0 ]] || failed "--version: exit $status"
[[ "$(cat "$scratch/out")" == "tobrin $version" ]] || failed "--version printed: $(cat "$scratch/out")"

# An argument it does not know is named beside help and version too, wherever it stands.
for arguments in "--bogus --version" "--version --bogus" "--bogus --help"; do
    # shellcheck disable=SC2086 # the case is split into its arguments on purpose
    status="$(run_bare $arguments)"
    [[ "$status" == 0 ]] || failed "$arguments: exit $status"
    [[ "$(cat "$scratch/err")" == "tobrin: ignoring '--bogus': not an option (see --help)" ]] ||
        failed "$arguments: standard error held: $(cat "$scratch/err")"
    if [[ "$arguments" == *--help ]]; then
        cmp -s "$scratch/out" "$scratch/usage" || failed "$arguments: printed no usage: $(cat "$scratch/out")"
    else
        [[ "$(cat "$scratch/out")" == "tobrin $version" ]] || failed "$arguments printed: $(cat "$scratch/out")"
    fi
done

# The launcher alone in a folder of its own, without the program library beside it:
# whatever it does before it needs the program shows, and then the program cannot start.
# Its instance folder is one of its own too, where no running instance listens.
alone="$scratch/alone/bin/tobrin"
mkdir -p "$scratch/alone/bin" "$scratch/run"
chmod 700 "$scratch/run"
cp "$program" "$alone"
# Prints the exit status; the output goes to $scratch/out and $scratch/err. Arguments
# before "--" are the environment's, after it the launcher's.
run_alone() {
    local environment=()
    while [[ "$1" != -- ]]; do
        environment+=("$1")
        shift
    done
    shift
    local status=0
    env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" "${environment[@]}" \
        timeout 60 "$alone" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
    echo "$status"
}

not_an_option() { echo "tobrin: ignoring '$1': not an option (see --help)"; }
ignored_cases=(
    "--bogus|$(not_an_option --bogus)"
    "--TOGGLE|$(not_an_option --TOGGLE)"
    "--start-hidden=1|$(not_an_option --start-hidden=1)"
    "stray --toggle|$(not_an_option stray)"
    "--toggle-profile 7|tobrin: --toggle-profile takes 1, 2 or 3, not '7': it clears the toggle request"
)
for case in "${ignored_cases[@]}"; do
    arguments="${case%%|*}"
    note="${case#*|}"
    # shellcheck disable=SC2086 # the case is split into its arguments on purpose
    status="$(run_alone TOBRIN_DATA_DIR="$scratch/data" -- $arguments)"
    # It went on to start the program, which is not there.
    [[ "$status" == 1 ]] || failed "$arguments: exit $status, not 1: $(cat "$scratch/err")"
    grep -qxF "$note" "$scratch/err" || failed "$arguments: no line '$note': $(cat "$scratch/err")"
    grep -q '^Tobrin could not start: ' "$scratch/err" || failed "$arguments: did not go on to start the program"
    ! grep -q 'Usage:' "$scratch/err" "$scratch/out" || failed "$arguments: printed the usage"
done

# Where the launcher's record of a failed start goes: the program's own log folder.
# Each case: the environment, then the log file under $scratch.
portable_marker="$scratch/alone/bin/portable"
log_cases=(
    "TOBRIN_DATA_DIR=$scratch/custom/data|custom/data/logs/tobrin.log"
    "XDG_STATE_HOME=$scratch/state|state/$app_id/logs/tobrin.log"
    "portable|alone/bin/data/logs/tobrin.log"
)
for case in "${log_cases[@]}"; do
    environment="${case%%|*}"
    log="$scratch/${case#*|}"
    label="$environment"
    if [[ "$environment" == portable ]]; then
        touch "$portable_marker"
        environment="XDG_STATE_HOME=$scratch/state"
    fi
    status="$(run_alone "$environment" -- --toggle)"
    rm -f "$portable_marker"
    [[ "$status" == 1 ]] || failed "$label: exit $status, not 1"
    if [[ ! -f "$log" ]]; then
        failed "$label: no log at $log: $(cat "$scratch/err")"
        continue
    fi
    grep -qxP '[0-9]{13}\tERROR\ttobrin_launcher\tTobrin could not start: .+' "$log" ||
        failed "$label: the log holds no record of the failed start: $(cat "$log")"
    [[ "$(wc -l <"$log")" == 1 ]] || failed "$label: more than one line in the log: $(cat "$log")"
    # The log can hold dictated text: the folders made for it and the file are private.
    [[ "$(stat -c %a "$log")" == 600 ]] || failed "$label: the log is $(stat -c %a "$log"), not 600"
    folder="$(dirname "$log")"
    while [[ "$folder" != "$scratch" && "$folder" != "$scratch/alone/bin" ]]; do
        [[ "$(stat -c %a "$folder")" == 700 ]] || failed "$label: $folder is $(stat -c %a "$folder"), not 700"
        folder="$(dirname "$folder")"
    done
done

# The options of the usage's option lines, and of the man page's tagged paragraphs
# (".TP" followed by a line starting "\-"), each as the plain flag.
usage_flags="$(grep -E '^  -' "$scratch/usage" | grep -oE -- '(^|[ ,])-{1,2}[a-z][a-z-]*' | tr -d ' ,' | sort -u)"
man_flags="$(grep -A1 -x '\.TP' "$man_page" | grep -E '^\.B[IR]? +\\-' | sed 's/\\-/-/g' |
    grep -oE -- '(^| |")-{1,2}[a-z][a-z-]*' | tr -d ' "' | sort -u)"
[[ -n "$usage_flags" ]] || failed "no option found in the usage"
if [[ "$usage_flags" != "$man_flags" ]]; then
    failed "the usage and the man page list different options:"
    diff <(echo "$usage_flags") <(echo "$man_flags") || true
fi
grep -q "^\.TH TOBRIN 1 .*Tobrin $version" "$man_page" || failed "the man page does not name version $version"

if ((fail)); then
    exit 1
fi
echo "1 passed, 0 failed"
