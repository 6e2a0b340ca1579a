#!/usr/bin/env bash
# Installs the Debian packages Quillon's build and tests need, once: packages already
# present are not fetched again. Sourced by run.sh and test.sh.
quillon_packages_base=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev tmux socat libsdl2-dev libstb-dev liblua5.4-dev libpugixml-dev libudev-dev)
# Building the Debian package: manual pages from --help, library dependencies.
quillon_packages_package=(help2man dpkg-dev file)
quillon_packages_test=(clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix wine64 wine picocom xvfb xfonts-base xclip x11-apps x11-utils xdotool ser2net sredird iproute2 python3 chromium chromium-driver python3-junitparser python3-selenium umockdev)

quillon_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q >/dev/null
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}
