#!/usr/bin/env bash
# The virtual recorder as a CD writer that a real kernel sees. Inside a QEMU guest,
# kelvane-recorder-tcmu serves the recorder through the kernel's SCSI target user backstore and
# loopback host; the kernel attaches it as /dev/sr0 and /dev/sg0 with its own sr and sg drivers,
# and then, through them:
#   - kelvane-tool lists the drive, burns a data and an audio disc, and copies a disc wodim
#     burned; its discs equal those the same commands write to the in-process recorder;
#   - wodim and cdrskin burn the data disc kelvane burned, as an image, and the WAV files
#     kelvane burned (track at once); where they and kelvane write the same track, the tracks
#     are equal;
#   - the handler stops answering during a WRITE for longer than the burn's time-out: the burn
#     fails with its message, and once the handler is restarted the next burn works.
# The saved discs come back to this machine, where xorriso and bchunk judge them.
#   tcmu_vm_test.sh KELVANE_TOOL KELVANE_RECORDER_TCMU
# Exit 0 passed, 1 failed, 77 skipped (the reason is printed).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:?usage: tcmu_vm_test.sh KELVANE_TOOL KELVANE_RECORDER_TCMU}")
recorder=$(realpath "${2:?usage: tcmu_vm_test.sh KELVANE_TOOL KELVANE_RECORDER_TCMU}")
work=$(mktemp -d)
# KELVANE_VM_KEEP=1 keeps the fixtures, the guest's log and its discs for a look afterwards.
if [ "${KELVANE_VM_KEEP:-0}" = 1 ]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
failures=0

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# expect FILE PATTERN TEXT: the file has a line matching the extended regex.
expect() { grep -Eq -- "$2" "$1" || fail "$3"; }
# result COMMAND: the exit status printed after "$ COMMAND" in the guest's log.
result() {
  awk -v cmd="\$ $1" '$0 == cmd { found = 1; next } found && /^\[exit / { gsub(/[^0-9]/, ""); print; exit }' \
    "$log"
}
# same A B TEXT: the two files are equal byte for byte; else the first differences are shown.
same() {
  cmp -s "$1" "$2" && return
  fail "$3"
  cmp -l "$1" "$2" 2>&1 | head -5 | sed 's/^/  byte, octal values: /'
}

for program in wodim cdrskin sox bchunk xorriso; do
  command -v "$program" >/dev/null || skip "$program is not installed (scripts/install-deps installs it)"
done

# The fixtures: a folder of files, two WAV files of 4 seconds (300 CD blocks each: short enough
# for a quick guest, long enough for the peers, which refuse shorter audio tracks).
data=$work/data
mkdir -p "$data/tree/docs/deeper"
head -c 600000 /dev/urandom > "$data/tree/random.bin"
seq 1 20000 > "$data/tree/docs/numbers.txt"
echo "hello from the guest" > "$data/tree/docs/deeper/hello.txt"
sox -V1 -n -r 44100 -c 2 -b 16 "$data/t1.wav" synth 4 sine 440 sine 660 || { fail "sox"; exit 1; }
sox -V1 -n -r 44100 -c 2 -b 16 "$data/t2.wav" synth 4 whitenoise || { fail "sox"; exit 1; }

describe() {  # describe OUTPUT-FOLDER [MORE KEYS]: a recorder description
  printf '[drive]\nname = Guest Writer\nvendor = KELVANE\nmodel = Image Recorder\n'
  printf 'output = %s\ndisc_name = disc\n' "$1"
  shift
  printf '%s\n' "$@"
}
# The same kelvane-tool commands on the in-process recorder give the discs that those burned
# through the kernel must equal. They run in the guest too, on the same files: the dates of a
# data disc's records are the files' creation times, which differ from one machine to another.
describe /export/in-process-data > "$data/in-process-data.txt"
describe /export/in-process-audio > "$data/in-process-audio.txt"

# In the guest: the handler serves the first drive of recorder.txt; slow.txt describes the
# same drive writing at single speed, so that a burn is still writing when the handler stops.
describe /export/out "trace = /export/trace.txt" > "$data/recorder.txt"
describe /export/out "trace = /export/trace-slow.txt" "timed = 1" "max_write_speed = 176" \
  > "$data/slow.txt"

# The guest's script. Its /tmp and /export are the guest's own folders in its memory; /export
# comes back to this machine when the guest ends.
cat > "$work/guest.sh" <<'GUEST'
C=/sys/kernel/config/target
export HOME=/tmp
handler=""
# start_handler DESCRIPTION: a handler on /dev/uio0, in the background, serving once it says so.
start_handler() {
  local before
  before=$(grep -c serving /export/handler.log)
  kelvane-recorder-tcmu "$1" /dev/uio0 2>>/export/handler.log &
  handler=$!
  i=0
  while [ "$(grep -c serving /export/handler.log)" -eq "$before" ] && [ $i -lt 100 ]; do
    sleep 0.1; i=$((i + 1))
  done
}
# keep NAME: the disc the last burn saved goes to /export/NAME.
keep() { mkdir -p "/export/$1" && mv /export/out/disc.* "/export/$1/"; }
phase() { echo "# $*" >> /export/trace.txt; }

# A user backstore device (/dev/uio0); its commands never time out in the backstore, so the
# kernel's own SCSI time-outs apply as for a real drive. The handler must be serving before the
# device is linked to the loopback host, which scans it at once.
mkdir -p $C/core/user_0/rec /export/out
touch /export/handler.log
echo -n dev_config=rec/kelvane > $C/core/user_0/rec/control
echo -n dev_size=734003200 > $C/core/user_0/rec/control
echo -n 1 > $C/core/user_0/rec/enable
echo 0 > $C/core/user_0/rec/attrib/cmd_time_out
start_handler /data/recorder.txt
phase "attach"
L=$C/loopback/naa.500140500000000a/tpgt_1
mkdir -p $L
echo naa.500140500000000b > $L/nexus
mkdir -p $L/lun/lun_0
ln -s $C/core/user_0/rec $L/lun/lun_0/rec
i=0
while { [ ! -e /dev/sr0 ] || [ ! -e /dev/sg0 ]; } && [ $i -lt 100 ]; do
  sleep 0.1; i=$((i + 1))
done
ls /dev/sr0 /dev/sg0
cd /data
in_process() {  # in_process DESCRIPTION COMMAND...: kelvane-tool on the in-process recorder
  local description=$1
  shift
  KELVANE_VIRTUAL_DRIVES=$description kelvane-tool "$@" > /tmp/in-process.out 2>&1 ||
    { cat /tmp/in-process.out; echo "in-process $1 failed"; }
}
in_process /data/in-process-data.txt burn-data --drive 0 tree
in_process /data/in-process-audio.txt burn-audio --drive 0 t1.wav t2.wav

phase "kelvane-tool drives"
run kelvane-tool drives
phase "kelvane-tool burn-data"
run kelvane-tool burn-data --drive 0 tree
keep kelvane-data
phase "kelvane-tool burn-audio"
run kelvane-tool burn-audio --drive 0 t1.wav t2.wav
keep kelvane-audio

phase "wodim -data"
run wodim -v dev=/dev/sr0 gracetime=2 -tao -data /export/kelvane-data/disc.iso
run wodim dev=/dev/sr0 -toc
phase "kelvane-tool read-iso"
run kelvane-tool read-iso --drive 0 /export/read-iso.iso
run kelvane-tool tray eject --drive 0
keep wodim-data
phase "wodim -audio"
run wodim -v dev=/dev/sr0 gracetime=2 -tao -audio t1.wav t2.wav
run wodim dev=/dev/sr0 -toc
run kelvane-tool tray eject --drive 0
keep wodim-audio
phase "cdrskin -data"
run cdrskin -v dev=/dev/sr0 gracetime=0 -tao -data /export/kelvane-data/disc.iso
run kelvane-tool tray eject --drive 0
keep cdrskin-data
phase "cdrskin -audio"
run cdrskin -v dev=/dev/sr0 gracetime=0 -tao -audio t1.wav t2.wav
run kelvane-tool tray eject --drive 0
keep cdrskin-audio

# The fault: the handler stops answering in the middle of a burn, for longer than the burn
# waits for a WRITE (60 s); then it is killed and a new handler serves the device.
kill -TERM $handler
wait $handler
echo "handler stopped by SIGTERM: exit $?"
start_handler /data/slow.txt
(kelvane-tool burn-data --drive 0 tree > /tmp/fault.out 2>&1; echo "[exit $?]" >> /tmp/fault.out) &
burn=$!
i=0
while ! grep -q '^2A ' /export/trace-slow.txt 2>/dev/null && [ $i -lt 600 ]; do
  sleep 0.05; i=$((i + 1))
done
kill -STOP $handler
stopped=$(date +%s)
echo "handler stopped while writing"
sleep 65
kill -KILL $handler
start_handler /data/recorder.txt
wait $burn
echo "the burn ended $(($(date +%s) - stopped)) s after the handler stopped"
echo "\$ fault burn"
cat /tmp/fault.out
phase "burn after the fault"
run kelvane-tool burn-data --drive 0 /data/tree
keep after-fault
echo "left in the output folder: $(ls -A /export/out | wc -l)"
kill -TERM $handler
wait $handler
dmesg | grep -E 'sr 1:|ABORT_TASK|tcmu|TCM|scsi host1' | tail -20
GUEST

"$here/kelvane-vm" --tool "$tool" --binary "$recorder" --binary "$(command -v wodim)" \
  --binary "$(command -v cdrskin)" --file "$data" /data --scsi-target --no-cd --memory 1536 \
  --export "$work/export" --timeout 420 --commands "$work/guest.sh" --log "$work/guest.log" \
  >/dev/null
status=$?
[ $status -eq 77 ] && exit 77
log=$work/guest.log
sed -n '/=== KELVANE-VM-BEGIN/,/=== KELVANE-VM-END/p' "$log"
grep -q "=== KELVANE-VM-END" "$log" || fail "the guest did not finish"
out=$work/export
echo "--- the recorder's handler"
cat "$out/handler.log" 2>/dev/null
echo "--- commands the recorder refused as unknown (05/20/00), by phase"
awk '/^# / { phase = $0 } / CHECK 05\/20\/00$/ { split($0, f, " \\| "); print phase ": " f[1] }' \
  "$out/trace.txt" "$out/trace-slow.txt" 2>/dev/null | sort | uniq -c

# The drive as the kernel attached it.
expect "$log" '^0: CD-ROM 1 +/dev/sr0 +\[KELVANE Image Recorder\] +writes CD-R, CD-RW.*disc: blank CD-R' \
  "drives does not list /dev/sr0 as the recorder with its model"
for command in 'kelvane-tool drives' 'kelvane-tool burn-data --drive 0 tree' \
  'kelvane-tool burn-audio --drive 0 t1.wav t2.wav' \
  'wodim -v dev=/dev/sr0 gracetime=2 -tao -data /export/kelvane-data/disc.iso' \
  'kelvane-tool read-iso --drive 0 /export/read-iso.iso' \
  'wodim -v dev=/dev/sr0 gracetime=2 -tao -audio t1.wav t2.wav' \
  'cdrskin -v dev=/dev/sr0 gracetime=0 -tao -data /export/kelvane-data/disc.iso' \
  'cdrskin -v dev=/dev/sr0 gracetime=0 -tao -audio t1.wav t2.wav' \
  'kelvane-tool burn-data --drive 0 /data/tree'; do
  [ "$(result "$command")" = 0 ] || fail "'$command' did not exit 0"
done

# Data discs. kelvane's equal the in-process one except the volume's creation and modification
# dates (the moment of the burn, in the primary and the Joliet descriptor); the peers' and the
# copy equal kelvane's, the image they were given.
without_dates() {  # without_dates IMAGE COPY
  cp "$1" "$2"
  for at in $((16 * 2048 + 813)) $((16 * 2048 + 830)) $((17 * 2048 + 813)) $((17 * 2048 + 830)); do
    dd if=/dev/zero of="$2" bs=1 seek="$at" count=17 conv=notrunc status=none
  done
}
kelvane=$out/kelvane-data/disc.iso
if [ -f "$out/in-process-data/disc.iso" ]; then
  without_dates "$out/in-process-data/disc.iso" "$work/in-process-undated.iso"
  for name in kelvane-data after-fault; do
    if [ -f "$out/$name/disc.iso" ]; then
      without_dates "$out/$name/disc.iso" "$work/$name-undated.iso"
      same "$work/$name-undated.iso" "$work/in-process-undated.iso" \
        "$name: the disc burned through the kernel differs from the in-process recorder's"
    else
      fail "$name: no disc was saved"
    fi
  done
else
  fail "the in-process recorder saved no data disc"
fi
same "$out/wodim-data/disc.iso" "$kelvane" "wodim's data track differs from kelvane's"
same "$out/cdrskin-data/disc.iso" "$kelvane" "cdrskin's data track differs from kelvane's"
same "$out/read-iso.iso" "$kelvane" "read-iso did not copy the disc wodim burned"
if xorriso -osirrox on -indev "$kelvane" -extract / "$work/extracted" >/dev/null 2>&1; then
  diff -r "$data/tree" "$work/extracted/tree" >/dev/null || fail "xorriso reads other files from kelvane's disc"
else
  fail "xorriso cannot read kelvane's disc"
fi

# Audio discs: kelvane's equals the in-process one; every track of every disc holds the WAV
# file's samples.
same "$out/kelvane-audio/disc.bin" "$out/in-process-audio/disc.bin" \
  "the audio disc burned through the kernel differs from the in-process recorder's"
same "$out/kelvane-audio/disc.cue" "$out/in-process-audio/disc.cue" "the cue sheets differ"
for name in kelvane-audio wodim-audio cdrskin-audio; do
  mkdir -p "$work/split/$name"
  if ! (cd "$work/split/$name" && bchunk -w "$out/$name/disc.bin" "$out/$name/disc.cue" track >/dev/null); then
    fail "$name: bchunk cannot split the disc"
    continue
  fi
  for n in 1 2; do
    cmp -s <(tail -c +45 "$data/t$n.wav") <(tail -c +45 "$work/split/$name/track0$n.wav") ||
      fail "$name: track $n does not hold the samples of t$n.wav"
  done
done
# wodim reads the TOC the recorder reports: the second track after the first and its pause.
expect "$log" '^track: +1 lba: +0 ' "wodim -toc does not find the data track at 0"
expect "$log" '^track: +2 lba: +450 ' "wodim -toc does not find the second audio track at 450"
expect "$log" '^track:lout lba: +750 ' "wodim -toc does not find the audio disc's lead-out at 750"

# The fault.
expect "$log" '^handler stopped by SIGTERM: exit 0$' "the handler did not end cleanly on SIGTERM"
expect "$log" '^handler stopped while writing$' "the fault was not set up"
expect "$log" '^Burn has failed. Please try another disk or try a lower speed.$' \
  "the burn whose WRITE was never answered did not fail with its message"
fault_exit=$(result "fault burn")
[ "$fault_exit" = 2 ] || fail "the burn whose WRITE was never answered exited '${fault_exit}', not 2"
elapsed=$(sed -n 's/^the burn ended \([0-9]*\) s after the handler stopped$/\1/p' "$log")
[ -n "$elapsed" ] && [ "$elapsed" -ge 60 ] ||
  fail "the failed burn ended ${elapsed:-?} s after the handler stopped, before its 60 s time-out"
expect "$log" 'ABORT_TASK: Sending TMR_FUNCTION_COMPLETE' \
  "the kernel did not abort the WRITE that timed out once the new handler answered it"
expect "$out/handler.log" '[1-9][0-9]* command\(s\) left by an earlier handler were answered as failed' \
  "the restarted handler did not fail the command the stopped one left"
expect "$log" '^left in the output folder: 0$' "a working file of the killed handler was left behind"

if [ $failures -eq 0 ]; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "0 passed, 1 failed ($failures checks)"
exit 1
