#!/usr/bin/env bash
# Makes sure this machine runs 32-bit (i386) Linux programs through qemu's user-mode emulation,
# which the 32-bit Wine needs where the kernel itself runs no 32-bit programs: registers
# /usr/bin/qemu-i386-static with binfmt_misc for i386 ELF files when no such entry is there,
# mounting binfmt_misc first when needed (both need root). Quiet when all is in place; when it
# cannot be done, says why and exits with 1.
#
# The entry matches the ELF header of a 32-bit little-endian x86 program or shared object:
# "\x7fELF", class 1 (32-bit), data 1 (little-endian), version 1, any OS ABI and padding,
# type 2 or 3 (executable or shared object; mask 0xfe), machine 3 (i386). Flag F opens the
# interpreter now, so that it is found from any mount namespace or root.
set -euo pipefail

dir=/proc/sys/fs/binfmt_misc
entry=$dir/qemu-i386
interpreter=/usr/bin/qemu-i386-static

fail() { echo "binfmt-i386: $*" >&2; exit 1; }

if [ -f "$entry" ]; then
  grep -qx enabled "$entry" && exit 0
  [ -w "$entry" ] || fail "the qemu-i386 entry of binfmt_misc is disabled and only root can enable it"
  echo 1 >"$entry" || fail "cannot enable the qemu-i386 entry of binfmt_misc"
  exit 0
fi

[ -x "$interpreter" ] || fail "$interpreter is missing (package qemu-user-static; scripts/deps.sh installs it)"
[ "$(id -u)" -eq 0 ] ||
  fail "32-bit programs cannot run here: no qemu-i386 entry in binfmt_misc, and only root can register one (run scripts/deps.sh or this script as root)"

if [ ! -w "$dir/register" ]; then
  mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null ||
    fail "cannot mount binfmt_misc on $dir (a container without the right to mount it?); 32-bit programs cannot run here"
fi
[ -f "$entry" ] && grep -qx enabled "$entry" && exit 0

magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\xfe\xff\xff\xff'
printf ':qemu-i386:M::%s:%s:%s:F' "$magic" "$mask" "$interpreter" >"$dir/register" 2>/dev/null ||
  fail "binfmt_misc refused the qemu-i386 entry; 32-bit programs cannot run here"
grep -qx enabled "$entry" || fail "the qemu-i386 entry of binfmt_misc was registered but is not enabled"
echo "binfmt-i386: registered $interpreter for i386 programs"
