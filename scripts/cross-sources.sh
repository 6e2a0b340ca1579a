#!/usr/bin/env bash
# Fetches the sources of Lua 5.4 and pugixml for the Windows cross build from Debian's
# source packages (lua5.4, pugixml) into a folder of the build tree, unpacked with
# Debian's patches applied and nothing built. A folder that holds both already is used
# as it is: no second download. The folder is the first argument (default
# build/mingw-sources); cmake gets it as QUILLON_CROSS_SOURCES.
#
# apt-get source needs a deb-src entry. Debian 12's images list only binary packages
# (deb822 "Types: deb"), so when apt knows neither source package and has no deb-src
# entry at all, one is added as a file of its own for the release this machine runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
dest=${1:-build/mingw-sources}

have_sources() {
  compgen -G "$dest/lua5.4-*/src/lua.h" >/dev/null &&
    compgen -G "$dest/pugixml-*/src/pugixml.cpp" >/dev/null
}
if have_sources; then
  echo "== Lua and pugixml sources: $dest (already there)"
  exit 0
fi

# dpkg-source (dpkg-dev) unpacks the source packages and applies their patches.
quillon_install dpkg-dev
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo="sudo -n"
  fi
fi
export DEBIAN_FRONTEND=noninteractive
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif [ -n "$sudo" ]; then $sudo "$@"; else return 1; fi
}
# apt knows both source packages when it prints a record for each.
known() { [ "$(apt-cache showsrc lua5.4 pugixml 2>/dev/null | grep -c '^Package:')" -ge 2 ]; }
if ! known; then
  # apt reads *.list and *.sources only; a file of another name is no entry.
  if ! grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list \
      $(compgen -G '/etc/apt/sources.list.d/*.list') $(compgen -G '/etc/apt/sources.list.d/*.sources'); then
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    list=/etc/apt/sources.list.d/quillon-deb-src.sources
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    entry="Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main"
    [ -f "$keyring" ] && entry+=$'\n'"Signed-By: $keyring"
    echo "== adding the Debian source packages of $codename to apt ($list)"
    printf '%s\n' "$entry" | as_root tee "$list" >/dev/null || {
      echo "cross-sources: apt has no deb-src entry and adding one needs root or sudo;" >&2
      echo "add this as $list and run again:" >&2
      printf '%s\n' "$entry" >&2
      exit 1
    }
  fi
  # A deb-src entry whose index has not been fetched yet, or the one just added.
  as_root timeout 600 apt-get update -q </dev/null >/dev/null || true
  known || {
    echo "cross-sources: apt knows no source package lua5.4 or pugixml; a deb-src entry for" >&2
    echo "Debian's main archive is needed (see /etc/apt/sources.list.d/)" >&2
    exit 1
  }
fi

# Unpacked into a fresh folder that takes the final name only when both are whole, so
# a download cut half-way is fetched again instead of being taken for the sources.
rm -rf "$dest.part"
mkdir -p "$dest.part"
echo "== fetching the source packages lua5.4 and pugixml into $dest"
# As root apt-get warns that it downloads unsandboxed; that is expected here.
log=$(realpath -m "$dest.log")
(cd "$dest.part" && timeout 600 apt-get source -q lua5.4 pugixml </dev/null >"$log" 2>&1) || {
  cat "$log" >&2
  echo "cross-sources: apt-get source failed" >&2
  exit 1
}
rm -rf "$dest"
mv "$dest.part" "$dest"
have_sources || { echo "cross-sources: the unpacked sources lack lua.h or pugixml.cpp" >&2; exit 1; }
echo "== Lua and pugixml sources: $(cd "$dest" && ls -d lua5.4-*/ pugixml-*/ | tr '\n' ' ')"
