#!/usr/bin/env bash
# The drive layer against a real kernel: kelvane-tool inside a QEMU guest whose SCSI CD drive
# is driven by Linux's own sr driver through SG_IO.
#   sgio_vm_test.sh KELVANE_TOOL
# Exit 0 passed, 1 failed, 77 skipped (this machine cannot run the guest).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:?usage: sgio_vm_test.sh KELVANE_TOOL}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# expect LOG PATTERN TEXT: the guest's log has a line matching the extended regex.
expect() { grep -Eq -- "$2" "$1" || fail "$3"; }
# result LOG COMMAND: the exit status printed after "$ COMMAND".
result() { awk -v cmd="\$ $2" '$0 == cmd { found = 1; next } found && /^\[exit / { gsub(/[^0-9]/, ""); print; exit }' "$1"; }

boot() {  # boot NAME DISC-or-empty: runs $work/NAME.sh in the guest, log in $work/NAME.log
  local name=$1 disc=$2 args=()
  [ -n "$disc" ] && args=(--disc "$disc")
  echo "--- guest run '$name' (disc: ${disc:-none})"
  "$here/kelvane-vm" --tool "$tool" --commands "$work/$name.sh" "${args[@]}" --log "$work/$name.log" \
    >/dev/null
  local status=$?
  [ $status -eq 77 ] && exit 77
  sed -n '/=== KELVANE-VM-BEGIN/,/=== KELVANE-VM-END/p' "$work/$name.log"
  grep -q "=== KELVANE-VM-END" "$work/$name.log" || fail "the guest '$name' did not finish"
}

# A data disc image made by our own writer, with a few files and a nested folder.
mkdir -p "$work/tree/docs/deeper"
head -c 300000 /dev/urandom > "$work/tree/random.bin"
seq 1 20000 > "$work/tree/docs/numbers.txt"
echo "hello from the guest" > "$work/tree/docs/deeper/hello.txt"
"$tool" iso --label VMDISC "$work/disc.iso" "$work/tree" >/dev/null 2>&1 || { fail "kelvane-tool iso"; exit 1; }
disc_sum=$(sha256sum "$work/disc.iso" | cut -d' ' -f1)
disc_size=$(stat -c %s "$work/disc.iso")

# The guest scripts below run inside the QEMU guest: /tmp there is the guest's own folder in its
# RAM-backed root, not this machine's.
cat > "$work/disc.sh" <<'GUEST'
run kelvane-tool drives
run kelvane-tool read-iso --drive 0 /tmp/copy.iso
echo "copy: $(sha256sum /tmp/copy.iso | cut -d' ' -f1) $(wc -c < /tmp/copy.iso)"
rm -f /tmp/copy.iso
run kelvane-tool burn-data --drive 0 /init
run kelvane-tool write-iso --drive 0 /init
run kelvane-tool tray eject --drive 0
run kelvane-tool tray load --drive 0
run kelvane-tool read-iso --drive 0 /tmp/again.iso
echo "again: $(sha256sum /tmp/again.iso | cut -d' ' -f1)"
GUEST
boot disc "$work/disc.iso"
log=$work/disc.log
expect "$log" '^0: CD-ROM 1 +/dev/sr0 +\[QEMU +QEMU CD-ROM\] +reads only' \
  "drives does not list /dev/sr0 as a QEMU CD-ROM that cannot write"
[ "$(result "$log" 'kelvane-tool drives')" = 0 ] || fail "drives did not exit 0"
[ "$(result "$log" 'kelvane-tool read-iso --drive 0 /tmp/copy.iso')" = 0 ] || fail "read-iso did not exit 0"
expect "$log" "^copy: $disc_sum $disc_size\$" "the image copied through SG_IO differs from the disc"
refusal='The selected CD-ROM drive cannot write or record CDs. Please select another drive.'
for command in 'kelvane-tool burn-data --drive 0 /init' 'kelvane-tool write-iso --drive 0 /init'; do
  [ "$(result "$log" "$command")" = 2 ] || fail "'$command' did not exit 2"
done
[ "$(grep -cF "$refusal" "$log")" -ge 2 ] || fail "burn-data and write-iso were not refused with the drive message"
[ "$(result "$log" 'kelvane-tool tray eject --drive 0')" = 0 ] || fail "tray eject failed"
[ "$(result "$log" 'kelvane-tool tray load --drive 0')" = 0 ] || fail "tray load failed"
expect "$log" "^again: $disc_sum\$" "the disc does not read back after eject and load"

cat > "$work/empty.sh" <<'GUEST'
# A user without access to the drive node (root-only here) is told why it cannot be opened.
mkdir -p /etc /tmp/u && chmod 755 /tmp && chown 1000 /tmp/u
echo 'user:x:1000:1000::/tmp/u:/bin/sh' > /etc/passwd
as_user() { su user -s /bin/sh -c "HOME=/tmp/u KELVANE_CONFIG_DIR=/tmp/u XDG_RUNTIME_DIR=/tmp/u $*"; }
run as_user kelvane-tool drives
run as_user kelvane-tool read-iso --drive 0 /tmp/u/x.iso
run kelvane-tool drives
run kelvane-tool read-iso --drive 0 /tmp/none.iso
[ -e /tmp/none.iso ] && echo "an image file was left behind"
GUEST
boot empty ""
log=$work/empty.log
expect "$log" '^0: CD-ROM 1 +/dev/sr0 .*disc: none' "an empty drive is not reported as holding no disc"
[ "$(result "$log" 'kelvane-tool read-iso --drive 0 /tmp/none.iso')" = 2 ] || fail "read-iso without a disc did not exit 2"
expect "$log" 'There is no CD in the CD-ROM drive. Please insert a CD and try again.' \
  "read-iso without a disc did not say so"
! grep -q "an image file was left behind" "$log" || fail "read-iso without a disc left a file"
expect "$log" "cannot open /dev/sr0: Permission denied .*'cdrom' group" \
  "a drive the user may not open is not explained"
[ "$(result "$log" 'as_user kelvane-tool read-iso --drive 0 /tmp/u/x.iso')" = 2 ] ||
  fail "read-iso on a drive the user may not open did not exit 2"
expect "$log" 'The CD drive you have selected cannot be opened.' \
  "read-iso on a drive the user may not open did not say so"

if [ $failures -eq 0 ]; then
  echo "1 passed, 0 failed"
  exit 0
fi
echo "0 passed, 1 failed ($failures checks)"
exit 1
