#!/usr/bin/env bash
# The built program answers --help, --version and a wrong option by itself and starts
# nothing: it runs here without a display, a session bus or a home of its own, where a
# program that went on to start could not print the usage and exit 0. The man page
# describes every option the usage lists, and the usage every option of the man page.
# Usage: command_line_test.sh <program> <version> <man page>
set -euo pipefail
program="$1"
version="$2"
man_page="$3"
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

for wrong in --bogus "--toggle-profile 7" stray; do
    # shellcheck disable=SC2086 # the case is split into its arguments on purpose
    status="$(run_bare $wrong)"
    [[ "$status" == 2 ]] || failed "$wrong: exit $status, not 2"
    [[ ! -s "$scratch/out" ]] || failed "$wrong: wrote to standard output: $(cat "$scratch/out")"
    grep -q '^tobrin: ' "$scratch/err" || failed "$wrong: no message: $(cat "$scratch/err")"
    grep -qx 'Usage: tobrin \[OPTION\]\.\.\.' "$scratch/err" || failed "$wrong: no usage on standard error"
done
grep -qx "tobrin: unknown option '--bogus'" <(run_bare --bogus >/dev/null; cat "$scratch/err") ||
    failed "--bogus is not named as an unknown option"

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
