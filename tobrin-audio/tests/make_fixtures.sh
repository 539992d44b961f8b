#!/usr/bin/env bash
# Makes the audio test fixtures from the speech sample and synthesized material.
# Usage: make_fixtures.sh <jfk.wav> <output folder>
set -euo pipefail

source_wav="$1"
out="$2"
mkdir -p "$out"
ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)

"${ff[@]}" -i "$source_wav" -c:a flac "$out/jfk.flac"
"${ff[@]}" -i "$source_wav" -c:a libvorbis -q:a 3 "$out/jfk.ogg"
"${ff[@]}" -i "$source_wav" -c:a aac -b:a 64k "$out/jfk.m4a"
"${ff[@]}" -i "$source_wav" -c:a aac -b:a 64k -f adts "$out/jfk.aac"
sox "$source_wav" -r 48000 -c 2 -b 16 "$out/jfk_stereo48k.wav"

# Two MP3 streams of different rates back to back in one file.
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.5" -c:a libmp3lame "$out/part_a.mp3"
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.5" -c:a libmp3lame "$out/part_b.mp3"
cat "$out/part_a.mp3" "$out/part_b.mp3" > "$out/rate_change.mp3"
rm -f "$out/part_a.mp3" "$out/part_b.mp3"

"${ff[@]}" -f lavfi -i "color=c=black:s=64x64:d=1" -c:v mpeg4 "$out/video_only.mp4"

# An hour of silence in about 20 KB: a small file that expands to 230 MB of samples.
"${ff[@]}" -f lavfi -i "anullsrc=r=16000:cl=mono" -t 3600 -c:a flac -frame_size 65535 "$out/silence_hour.flac"

# Synthetic speech, and speech with a two-second pause in the middle.
espeak-ng -w "$out/speech_raw.wav" "The quick brown fox jumps over the lazy dog near the river bank."
sox "$out/speech_raw.wav" -r 16000 -c 1 -b 16 -e signed-integer "$out/speech.wav"
sox -n -r 16000 -c 1 -b 16 "$out/silence.wav" trim 0 2
sox "$out/speech.wav" "$out/silence.wav" "$out/speech.wav" "$out/pause.wav"
rm -f "$out/speech_raw.wav" "$out/silence.wav"
