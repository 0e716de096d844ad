# Sourced by the armhf checks: makes ARM programs start by exec (qemu-arm
# registered with binfmt_misc, with the F flag so that the emulator is found
# inside a chroot too). Mounted before qemu-user-static is installed, so that
# its installation registers the emulator. Needs root; uses die() of the caller.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/status" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" ||
    die "cannot mount binfmt_misc at $binfmt: ARM programs cannot be started by exec here"
fi
for deb in qemu-user-static binfmt-support; do
  if ! dpkg-query -W -f='${Status}' "$deb" 2>/dev/null | grep -q "install ok installed"; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq qemu-user-static binfmt-support >/dev/null
    break
  fi
done
if [ ! -e "$binfmt/qemu-arm" ]; then
  update-binfmts --import qemu-arm >/dev/null 2>&1 || true
  update-binfmts --enable qemu-arm >/dev/null 2>&1 || true
fi
[ -e "$binfmt/qemu-arm" ] || die "qemu-arm is not registered in $binfmt (update-binfmts --import qemu-arm failed)"
grep -q '^enabled' "$binfmt/qemu-arm" || die "$binfmt/qemu-arm is registered but disabled"
grep -q '^flags:.*F' "$binfmt/qemu-arm" ||
  die "$binfmt/qemu-arm lacks the F flag: the emulator would not be found inside the root"
