#!/usr/bin/env bash
# Installs, from Debian's own registry, every package that building, testing and
# trying the tool needs. Quick when everything is already there.
#
#   scripts/install-deps.sh            the Linux build, its tests and the sandbox
#   scripts/install-deps.sh windows    also the Windows cross build: MinGW-w64, the tools that
#                                      unpack and build Debian's source packages, and Wine
set -euo pipefail

packages=(
  # build
  cmake g++ pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libqt6sql6-ibase libqt6sql6-psql
  qtkeychain-qt6-dev libarchive-dev zlib1g-dev libdeflate-dev libisal-dev
  # test servers and the credential store
  firebird3.0-server firebird3.0-utils postgresql-15 iproute2 locales
  gnome-keyring dbus dbus-x11 libsecret-tools
  # window tests, screenshots, fonts
  xvfb imagemagick x11-utils xdotool fonts-liberation2 fonts-dejavu-core openbox
  # the real executable driven through the accessibility bus
  at-spi2-core python3-pyatspi
  # checks the Windows resource script
  binutils-mingw-w64-x86-64
  # fixtures, fuzzing, benchmarks
  python3 zip unzip libarchive-tools e2fsprogs clang libclang-rt-14-dev gnuplot-nox
)

windows_packages=(
  # the cross compilers (the -posix ones, for std::thread) and zlib built for Windows
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  # fetching, checking and building the dependencies' source packages (scripts/windows-deps.sh)
  debian-archive-keyring debian-keyring dpkg-dev patch xz-utils perl make ninja-build
  # ISA-L's assembly (scripts/windows-deps.sh)
  nasm
  # running the Windows programs, and reading their message boxes through the clipboard
  wine64 xclip
  # the Firebird client's build: ICU's headers (ICU itself is loaded at run time, never linked)
  libicu-dev
)

case "${1:-}" in
  '') ;;
  windows) packages+=("${windows_packages[@]}") ;;
  *)
    echo "usage: $0 [windows]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
