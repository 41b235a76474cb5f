#!/usr/bin/env bash
# The desktop program's two benchmarks, side by side with two other CD burning programs of the
# Linux desktop (brasero and k3b, installed with apt-get when missing; only this benchmark uses
# them):
#
#   1. Start time: from the start of the program, given one WAV file, to its main window on
#      the screen (not a splash), on Xvfb with openbox and a session bus; measured by
#      kelvane-start-timer (an X client watching the window manager's client list and the
#      windows' map state). One warm-up start each, then RUNS rounds in which the three
#      alternate; medians, and our time as a ratio of the faster peer's (goal <= 0.5).
#   2. Adding: bench_ui_add (offscreen platform) adds 99 MP3 tracks (Add) and drops a folder of
#      20,000 small files in 3 levels (2 x 100 x 100) on the main window, and walks the same
#      files with stat alone; medians of RUNS rounds and the ratios (goal <= 3 for the folder).
#
# usage: bench/ui/run.sh [BUILD] [WORK] [RUNS]
#   BUILD  a Release build with -DKELVANE_BENCH=ON that holds ui/kelvane,
#          bench/ui/kelvane-start-timer and bench/ui/bench_ui_add (default: build-bench)
#   WORK   work folder (default: BUILD/bench-ui; about 300 MB for the MP3 files)
#   RUNS   measured rounds (default 5)
# Run it while nothing else is built: flock /tmp/kelvane-cpu.lock bench/ui/run.sh ...
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build-bench}")
work=${2:-$build/bench-ui}
runs=${3:-5}
kelvane=$build/ui/kelvane
timer=$build/bench/ui/kelvane-start-timer
adder=$build/bench/ui/bench_ui_add
# shellcheck source=../../scripts/x-session.sh
. "$root/scripts/x-session.sh"

for program in "$kelvane" "$timer" "$adder"; do
  [ -x "$program" ] || { echo "not built: $program (see the usage above)" >&2; exit 2; }
done
missing=()
for package in brasero k3b xvfb openbox x11-utils dbus-daemon sox lame; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "bench/ui: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

mkdir -p "$work"
work=$(realpath "$work")
session="$work/session"
rm -rf "$session"
mkdir -p "$session"
bus_pid=""
cleanup() {
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  bus_pid=""
  x_session_stop
}
trap cleanup EXIT

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

# --- 1. start time ---------------------------------------------------------------------------
x_session_start "$session"
# A session bus of its own, as a desktop session has one.
{ read -r address && read -r bus_pid; } < <(dbus-daemon --session --fork --nopidfile \
  --print-address=1 --print-pid=1 2>"$session/logs/dbus.log") ||
  { echo "no session bus (see $session/logs/dbus.log)" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$address
sox -n -r 44100 -c 2 -b 16 "$work/track.wav" synth 10 sine 440 gain -6

# name|window title to wait for|command
programs=(
  "kelvane|Kelvane|$kelvane $work/track.wav"
  "brasero|Brasero|brasero --audio $work/track.wav"
  "k3b|K3b|k3b --audiocd $work/track.wav"
)
declare -A times
measure() {
  local entry=$1 name title command seconds
  IFS='|' read -r name title command <<<"$entry"
  # shellcheck disable=SC2086 # the command is split into its words on purpose
  seconds=$("$timer" --timeout 60 "$title" $command 2>>"$session/logs/$name.log") || {
    echo "start of $name not measured (see $session/logs/$name.log)" >&2
    return 1
  }
  times[$name]+="$seconds "
}
for entry in "${programs[@]}"; do measure "$entry"; done  # warm-up: caches, first-run files
for name in kelvane brasero k3b; do times[$name]=""; done
for ((round = 0; round < runs; ++round)); do
  for ((i = 0; i < ${#programs[@]}; ++i)); do
    measure "${programs[$(((round + i) % ${#programs[@]}))]}"
  done
done
echo "start to the main window on the screen, given one WAV file ($runs runs each, seconds):"
declare -A medians
for name in kelvane brasero k3b; do
  medians[$name]=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median)
  printf '  %-8s median %.3f   runs: %s\n' "$name" "${medians[$name]}" "${times[$name]}"
done
faster=$(printf '%s\n' "${medians[brasero]}" "${medians[k3b]}" | sort -g | head -n 1)
awk -v ours="${medians[kelvane]}" -v peer="$faster" \
  'BEGIN {printf "ratio ours / faster peer: %.2f (goal <= 0.5)\n", ours / peer}'
cleanup
trap - EXIT

# --- 2. adding -------------------------------------------------------------------------------
mp3s="$work/mp3"
if [ ! -f "$mp3s/.complete" ]; then
  rm -rf "$mp3s"
  mkdir -p "$mp3s"
  # A 3-minute track (pink noise with a tone) at 128 kbit/s, copied to 99 names.
  sox -n -r 44100 -c 2 -b 16 "$work/track-source.wav" synth 180 pinknoise synth 180 sine \
    amod 440 gain -6
  lame --quiet -b 128 "$work/track-source.wav" "$mp3s/track 01.mp3"
  for n in $(seq -w 2 99); do cp "$mp3s/track 01.mp3" "$mp3s/track $n.mp3"; done
  touch "$mp3s/.complete"
fi
echo
# The offscreen platform's notes on window hints are noise here.
QT_QPA_PLATFORM=offscreen "$adder" "$mp3s" "$work/tree" "$runs" 2> >(grep -v propagateSizeHints >&2)
