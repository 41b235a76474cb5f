#!/usr/bin/env bash
# The desktop program judged from outside: the real kelvane on a real X server (Xvfb with the
# openbox window manager), driven by key presses through the XTEST extension (xdotool), burning
# to a virtual recorder; the saved discs are read back by bchunk and the ISO readers.
#
#   1. Music CD: `kelvane TONE.wav SONG.mp3` opens the window with the two tracks and puts it
#      away; a second `kelvane` brings it back and asks "Ready to Burn" (answered No with
#      Escape); F3 opens the burn dialog, Return starts the burn, Return dismisses the success
#      message; the menu's Exit (Alt+F, X) ends the program. bchunk splits the saved .bin/.cue:
#      track 1 equals the WAV's samples exactly (then zeros to the block's end), track 2 matches
#      the MP3 as ffmpeg decodes it within a stated tolerance (SNR and length).
#   2. Data CD: `kelvane -type data -file FOLDER`; a second `kelvane` brings the window back and
#      its "Ready to Burn" question is answered Yes with Return, which opens the burn dialog;
#      Return burns, Return dismisses the message. isoinfo lists the saved .iso (Joliet names)
#      and bsdtar extracts it: the same files with the same contents as the folder.
#
# usage: desktop_burn.sh KELVANE WORK_FOLDER
# Exit status: 0 passed, 1 failed (the work folder with every log is kept and named), 77
# skipped (a program it needs is missing; the reason is printed).
set -uo pipefail

kelvane=${1:?usage: desktop_burn.sh KELVANE WORK_FOLDER}
work_parent=${2:?usage: desktop_burn.sh KELVANE WORK_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/x-session.sh
. "$here/../../scripts/x-session.sh"

for program in Xvfb openbox xdotool xprop bchunk ffmpeg sox lame isoinfo bsdtar python3; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "SKIPPED: $program is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

mkdir -p "$work_parent"
work=$(realpath "$(mktemp -d "$work_parent/run-XXXXXX")")
log="$work/logs"
mkdir -p "$log"
pids=()
passed=0

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  x_session_stop
  if [ "$passed" = 1 ]; then
    rm -rf "$work"
  else
    echo "FAILED; logs and files kept in $work"
    for file in "$log"/*; do
      [ -s "$file" ] || continue
      echo "--- $(basename "$file") (last lines)"
      tail -n 15 "$file"
    done
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  exit 1
}


# Makes the window the active one (it takes the keyboard), then presses the keys.
press() {
  local id=$1
  shift
  timeout 10 xdotool windowactivate --sync "$id" >/dev/null 2>&1 ||
    fail "window $id could not be activated for the keys $*"
  x_wait_for 5 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $id ]" ||
    fail "window $id did not become the active window"
  xdotool key --clearmodifiers "$@"
}

gone() { ! x_visible_window "$@" >/dev/null; }
# The process has ended (gone, or a zombie not yet waited for).
ended() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [[ $state == Z* ]]
}

# --- the X server, the window manager, a private home --------------------------------------
x_session_start "$work" || fail "no X session"

# --- the recorder and the fixtures ---------------------------------------------------------
discs="$work/discs"
mkdir -p "$discs"
# One recorder; each phase names its disc.
recorder() {
  cat >"$work/drives.txt" <<EOF
[drive]
name = Desktop Test Writer
disc = blank-cdr
disc_name = $1
output = $discs
EOF
}
export KELVANE_VIRTUAL_DRIVES="$work/drives.txt"

fixtures="$work/fixtures"
mkdir -p "$fixtures/data/nested folder/deeper"
# 1.5 s (66150 frames, not whole blocks of 588), a tone on each channel.
sox -n -r 44100 -c 2 -b 16 "$fixtures/tone.wav" synth 1.5 sine 440 sine 660 gain -3 \
  2>"$log/sox.log" || fail "sox could not make tone.wav"
# 0.25 s of silence, then 2 s of tones starting at once: the onset aligns the two decoders.
sox -n -r 44100 -c 2 -b 16 "$fixtures/song-source.wav" synth 2 sine 1000 sine 1500 gain -4 \
  pad 0.25 0 2>>"$log/sox.log" || fail "sox could not make song-source.wav"
lame --quiet -b 192 "$fixtures/song-source.wav" "$fixtures/song.mp3" 2>"$log/lame.log" ||
  fail "lame could not encode song.mp3"
for input in tone.wav song.mp3; do
  ffmpeg -v error -i "$fixtures/$input" -f s16le -acodec pcm_s16le -ar 44100 -ac 2 \
    "$fixtures/${input%.*}.raw" 2>>"$log/ffmpeg.log" || fail "ffmpeg could not decode $input"
done
data="$fixtures/data"
printf 'Kelvane desktop test\n' >"$data/readme.txt"
: >"$data/empty file"
head -c 300000 /dev/urandom >"$data/nested folder/random.bin"
printf 'deep\n' >"$data/nested folder/deeper/leaf with a long name of forty-two chars.txt"

# Starts kelvane in the background with its output in a log; its process id is in $started.
# (Started from this shell, not a subshell, so that wait can take its exit status.)
start_kelvane() {
  local name=$1
  shift
  "$kelvane" "$@" >"$log/$name.out" 2>&1 &
  started=$!
  pids+=("$started")
}

# --- 1. music CD ---------------------------------------------------------------------------
recorder music
start_kelvane audio-first "$fixtures/tone.wav" "$fixtures/song.mp3"
first=$started
# Started with arguments, the window puts itself away at once (minimised where, as here, the
# desktop has no tray): wait until it is there and no longer viewable.
main=$(x_wait_for 20 x_client_window Kelvane) ||
  fail "kelvane did not create its window (see audio-first.out)"
x_wait_for 20 gone Kelvane || fail "the window started with arguments stayed on the screen"

# A second start without arguments hands over to the first and ends at once.
start_kelvane audio-second
second=$started
x_wait_for 20 ended "$second" || fail "the second kelvane did not end"
wait "$second" || fail "the second kelvane ended with status $?"
question=$(x_wait_window "Ready to Burn") || fail "no \"Ready to Burn\" question"
x_visible_window Kelvane >/dev/null || fail "the main window did not come back"
press "$question" Escape
x_wait_for 10 gone "Ready to Burn" || fail "Escape did not answer the question"

press "$main" F3
burn_dialog=$(x_wait_window "Burn CD") || fail "F3 opened no burn dialog"
press "$burn_dialog" Return
x_wait_for 20 gone "Burn CD" || fail "Return did not accept the burn dialog"
message=$(x_wait_window Kelvane "$main") || fail "no message after the burn"
press "$message" Return
x_wait_for 10 gone Kelvane "$main" || fail "Return did not dismiss the message"

[ -f "$discs/music.bin" ] && [ -f "$discs/music.cue" ] ||
  fail "no music.bin/.cue in $discs: $(ls -A "$discs")"
(cd "$work" && bchunk -w "$discs/music.bin" "$discs/music.cue" track >"$log/bchunk.log" 2>&1) ||
  fail "bchunk could not split the saved disc"
[ -f "$work/track01.wav" ] && [ -f "$work/track02.wav" ] && [ ! -e "$work/track03.wav" ] ||
  fail "bchunk did not find exactly two tracks: $(cd "$work" && ls track*)"
echo "track 1 against tone.wav (exact):"
python3 "$here/compare_pcm.py" exact "$work/track01.wav" "$fixtures/tone.raw" ||
  fail "track 1 differs from tone.wav"
# Two decoders of one MP3 differ by rounding only: at least 60 dB SNR; the lengths may differ
# by the encoder delay and padding that one decoder drops and the other keeps (two frames).
echo "track 2 against song.mp3 as ffmpeg decodes it (tolerance):"
python3 "$here/compare_pcm.py" close "$work/track02.wav" "$fixtures/song.raw" 60 2304 ||
  fail "track 2 does not match song.mp3"

# Exit from the menu by keyboard: after a successful music burn nothing is left unburned, so
# the program ends without a question.
press "$main" alt+f x
x_wait_for 20 ended "$first" || fail "Exit did not end the program"
wait "$first" || fail "kelvane ended with status $? after Exit"

# --- 2. data CD ----------------------------------------------------------------------------
recorder data
start_kelvane data-first -type data -file "$data"
first=$started
main=$(x_wait_for 20 x_client_window Kelvane) ||
  fail "kelvane did not create its window (see data-first.out)"
x_wait_for 20 gone Kelvane || fail "the window started with arguments stayed on the screen"
start_kelvane data-second
second=$started
x_wait_for 20 ended "$second" || fail "the second kelvane did not end"
question=$(x_wait_window "Ready to Burn") || fail "no \"Ready to Burn\" question"
press "$question" Return
burn_dialog=$(x_wait_window "Burn CD") || fail "Yes to \"Ready to Burn\" opened no burn dialog"
press "$burn_dialog" Return
x_wait_for 20 gone "Burn CD" || fail "Return did not accept the burn dialog"
message=$(x_wait_window Kelvane "$main") || fail "no message after the burn"
press "$message" Return
x_wait_for 10 gone Kelvane "$main" || fail "Return did not dismiss the message"

iso="$discs/data.iso"
[ -f "$iso" ] || fail "no data.iso in $discs: $(ls -A "$discs")"
(cd "$data/.." && find data | sed 's|^|/|' | LC_ALL=C sort) >"$work/expected.txt"
# A file's identifier carries the version ";1", which readers leave out of its name.
isoinfo -J -f -i "$iso" 2>"$log/isoinfo.log" | sed 's/;1$//' | LC_ALL=C sort >"$work/listed.txt"
diff -u "$work/expected.txt" "$work/listed.txt" >"$log/list.diff" ||
  fail "the disc's Joliet file list differs from the folder (list.diff)"
mkdir "$work/extracted"
bsdtar -xf "$iso" -C "$work/extracted" 2>"$log/bsdtar.log" || fail "bsdtar could not read the disc"
diff -r "$data" "$work/extracted/data" >"$log/contents.diff" 2>&1 ||
  fail "the disc's files differ from the folder (contents.diff)"
echo "data disc: $(wc -l <"$work/listed.txt") entries listed by isoinfo, contents equal (bsdtar)"

passed=1
echo "PASSED in ${SECONDS} s"
