#!/usr/bin/env bash
# Makes the four built-in feedback sounds (short, soft sine chimes, 16-bit mono WAV).
# The results are committed; run this again only to change them.
set -euo pipefail
out="${1:-$(cd "$(dirname "$0")/.." && pwd)/assets/sounds}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

note() {   # note FILE SECONDS FREQUENCY: a sine with a quick attack and a soft tail
    sox -n -r 48000 -c 1 -b 16 "$1" synth "$2" sine "$3" fade q 0.008 "$2" 0.09 vol 0.45
}

# Start: rising fourth. Stop: the same falling. Cancel: two short low taps.
# Error: a low minor second, a little longer.
note "$work/e5.wav" 0.11 659.25
note "$work/a5.wav" 0.16 880.00
sox "$work/e5.wav" "$work/a5.wav" "$out/start.wav"

note "$work/a5s.wav" 0.11 880.00
note "$work/e5l.wav" 0.16 659.25
sox "$work/a5s.wav" "$work/e5l.wav" "$out/stop.wav"

note "$work/tap.wav" 0.07 440.00
sox -n -r 48000 -c 1 -b 16 "$work/gap.wav" trim 0 0.05
sox "$work/tap.wav" "$work/gap.wav" "$work/tap.wav" "$out/cancel.wav"

note "$work/low1.wav" 0.14 311.13
note "$work/low2.wav" 0.22 293.66
sox "$work/low1.wav" "$work/low2.wav" "$out/error.wav"
