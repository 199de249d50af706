#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a Debian 12 machine, as root.
# Idempotent: quiet when everything is already there, one 'apt-get update' otherwise.
#
# The 32-bit Windows programs run under Debian's 32-bit Wine (wine32, from the i386
# architecture). This kernel runs no 32-bit Linux programs, so 32-bit Wine runs under qemu's
# user-mode emulation: qemu-user-static, registered for i386 programs with binfmt_misc by
# scripts/binfmt-i386.sh. gcc-i686-linux-gnu builds the small i386 library the end-to-end tests
# preload into Wine (tests/e2e/wine-preload).
#
# The Windows compilers are Debian's of the Windows thread model (-win32): the posix model's C++
# library brings a thread library into every program that imports functions newer than the
# programs' floors (cmake/mingw-w64-*.cmake). unzip opens the release archives for
# scripts/check-imports.sh.
#
# ccache keeps compilations for the next run and the next clone (CMakeLists.txt); shellcheck and
# clang-format check the scripts and the sources' layout (scripts/test.sh). wixl and msibuild
# (msitools) make the Windows Installer packages, under faketime so that their dates are the
# commit's (cmake/release_msi.cmake); osslsigncode signs the release when given a certificate,
# and openssl makes the throwaway one that scripts/signing.sh checks the signatures with.
#
# Packages come with what they recommend. Installing only what is named (about 290 packages
# fewer, 92 s instead of 188 s on a fresh machine) was tried: the 32-bit Wine then lacked
# libraries its drivers load (the X extensions below, found that way, and maybe more), and its
# monitor died within seconds of a start in four of nine whole 32-bit end-to-end runs. The
# packages found missing then stay named.
#
# Order matters on a fresh machine: the install scripts of some i386 packages (wine32's
# libraries) run i386 programs, which fail with "Exec format error" (or stall the install)
# unless the emulator is registered first. So the amd64 packages, qemu among them, come first,
# then the registration, then the i386 packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 fonts-wine xvfb xdotool imagemagick
  qemu-user-static gcc-i686-linux-gnu libc6-dev-i386-cross
  gawk time zip unzip
  wixl msitools faketime osslsigncode openssl
  shellcheck clang-format
)
# The X extensions that Wine's X11 driver loads when it finds them (Wine recommends them).
x11_extensions=(libxcomposite1 libxcursor1 libxfixes3 libxi6 libxinerama1 libxrandr2 libxrender1
  libxxf86vm1)
packages+=("${x11_extensions[@]}")
# Installed once qemu is registered for i386 programs.
packages_i386=(wine32:i386 "${x11_extensions[@]/%/:i386}")

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: must run as root to $1" >&2
    exit 1
  fi
}

# The packages among the arguments that are not installed, one a line.
not_installed() {
  local p
  for p; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

add_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1
mapfile -t missing < <(not_installed "${packages[@]}")
mapfile -t missing_i386 < <(not_installed "${packages_i386[@]}")

if ((add_i386 || ${#missing[@]} || ${#missing_i386[@]})); then
  need_root "install packages"
  export DEBIAN_FRONTEND=noninteractive
  if ((add_i386)); then
    echo "deps: adding the i386 architecture (for wine32)"
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  if ((${#missing[@]})); then
    echo "deps: installing ${missing[*]}"
    apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
fi

# The emulator for i386 programs (also after a reboot, which forgets the registration).
bash scripts/binfmt-i386.sh

if ((${#missing_i386[@]})); then
  echo "deps: installing ${missing_i386[*]}"
  apt-get install -y -qq "${missing_i386[@]}" >/dev/null
fi
