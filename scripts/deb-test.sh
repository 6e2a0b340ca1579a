#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt, runs what it
# installed (quillon --version, quillon --list, quillon-sim --version, the manual pages,
# the simulator list beside the programs), and removes it again. Needs root (or sudo);
# without either it says so and ends with success, as there is nothing it may install.
# A quillon package that was installed before the test is left installed.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo="sudo -n"
  else
    echo "== deb-test: skipped, installing a package needs root or sudo"
    exit 0
  fi
fi

deb=$(bash scripts/package.sh | tail -n1)
[ -f "$deb" ] || { echo "deb-test: no package was built" >&2; exit 1; }
deb=$(realpath "$deb")

echo "== contents of $(basename "$deb")"
dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}'
for f in ./usr/bin/quillon ./usr/bin/quillon-sim ./usr/lib/quillon/quillon \
    ./usr/lib/quillon/quillon-sim ./usr/lib/quillon/simulator.ini \
    ./usr/share/man/man1/quillon.1.gz ./usr/share/man/man1/quillon-sim.1.gz; do
  dpkg-deb --contents "$deb" | awk '{print $6}' | grep -x "$f" >/dev/null \
    || { echo "deb-test: $f is missing from the package" >&2; exit 1; }
done

# Every shared library the programs load must come from a package the .deb depends on
# (dpkg-shlibdeps finds them; a library linked from outside Debian's packages, or the
# dependency list turned off, would install and then fail to start elsewhere).
depends=$(dpkg-deb -f "$deb" Depends)
echo "== depends: $depends"
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
for program in quillon quillon-sim; do
  for lib in $(objdump -p "$unpacked/usr/lib/quillon/$program" | awk '$1 == "NEEDED" {print $2}'); do
    # awk reads to the end: a reader that stops early would end ldconfig with SIGPIPE,
    # which pipefail takes for a failure.
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !found {print $NF; found = 1}')
    owner=""
    # dpkg knows a file by the path its package ships, /lib or /usr/lib alike.
    if [ -n "$path" ]; then
      for p in "$path" "${path#/usr}" "/usr$path" "$(realpath -q "$path")"; do
        owner=$(dpkg -S "$p" 2>/dev/null | sed -n '1s/:.*//p') && [ -n "$owner" ] && break
      done
    fi
    # Depends reads "name (>= version), name, ...": the names alone, compared whole.
    if [ -z "$owner" ] || ! sed 's/([^)]*)//g; s/[ |]/\n/g; s/,/\n/g' <<<"$depends" | grep -xF "$owner" >/dev/null; then
      echo "deb-test: $program loads $lib (${owner:-no package}) and the package does not depend on it" >&2
      rm -rf "$unpacked"
      exit 1
    fi
  done
done
rm -rf "$unpacked"

was_installed=0
dpkg-query -W -f='${Status}' quillon 2>/dev/null | grep -q 'install ok installed' && was_installed=1
remove() {
  if [ "$was_installed" -eq 0 ]; then
    echo "== removing the package"
    DEBIAN_FRONTEND=noninteractive timeout 300 $sudo apt-get remove -y -q quillon </dev/null \
      >/dev/null || echo "deb-test: removing the package failed" >&2
  fi
}
trap remove EXIT

echo "== installing with apt"
# The package depends only on libraries a Debian system has; apt fetches nothing else.
DEBIAN_FRONTEND=noninteractive timeout 600 $sudo apt-get install -y -q "$deb" </dev/null

failed=0
check() {  # description, command...
  local what=$1
  shift
  local out
  if out=$(timeout 30 "$@" 2>&1); then
    echo "ok   $what"
    printf '%s\n' "$out" | sed 's/^/       /' | head -n 20
  else
    echo "FAIL $what (exit $?)"
    printf '%s\n' "$out" | sed 's/^/       /' | head -n 20
    failed=1
  fi
}
# Run from a neutral folder, as a user would, so nothing of the source tree is found.
cd /
check "quillon --version names the packaged version" \
  bash -c 'quillon --version | grep -qx "quillon [0-9.]*" && quillon --version'
check "quillon --list runs and lists the bundled simulators" \
  bash -c 'out=$(XDG_RUNTIME_DIR=$(mktemp -d) quillon --list) && printf "%s\n" "$out" &&
           printf "%s\n" "$out" | grep -q "^sim  *omnSIM  *simulator.ini  */usr/lib/quillon/omnSIM$"'
check "quillon-sim --version" bash -c 'quillon-sim --version | grep -q "^quillon-sim "'
check "the simulators' names start quillon-sim" \
  bash -c 'test "$(readlink -f /usr/lib/quillon/omnSIM)" = /usr/lib/quillon/quillon-sim'
check "the manual pages name their programs" \
  bash -c 'zcat /usr/share/man/man1/quillon.1.gz | grep -q "^\.TH QUILLON" &&
           zcat /usr/share/man/man1/quillon-sim.1.gz | grep -q "^\.TH QUILLON-SIM" &&
           zcat /usr/share/man/man1/quillon.1.gz | grep -qF -- "\\-\\-list"'
exit $failed
