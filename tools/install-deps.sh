#!/bin/sh
# Installs the Debian packages that the build, the program and the tests need, when any is missing.
#
#   tools/install-deps.sh [--ci] [--windows] [--check] [PACKAGE...]
#
#   --ci       also the packages .ci/run needs beyond `make test` (clang and its sanitizer runtime,
#              for the fuzz targets)
#   --windows  also the packages `make windows` needs: the MinGW-w64 cross compilers, Wine (64-bit)
#              to run what they build, and GoogleTest's sources to build it for Windows
#   --check    install nothing: name the missing packages and exit 1 when any is missing
#   PACKAGE    a further package to have
#
# Says nothing when nothing is missing. Installs with apt-get, after `apt-get update`, through sudo
# when not run as root. Without apt-get (or without root and sudo), it names the missing packages in
# one line and exits 1. Without dpkg it cannot tell what is missing: it names what the build needs in
# one line and leaves the rest to CMake.
set -eu

packages="cmake ninja-build g++ pkg-config libgtest-dev libcli11-dev nlohmann-json3-dev lhasa unar"
ci_packages="clang-14 libclang-rt-14-dev"
windows_packages="mingw-w64 wine wine64 googletest"
check=false
for arg in "$@"; do
  case $arg in
    --ci) packages="$packages $ci_packages" ;;
    --windows) packages="$packages $windows_packages" ;;
    --check) check=true ;;
    -*) echo "usage: tools/install-deps.sh [--ci] [--windows] [--check] [PACKAGE...]" >&2; exit 2 ;;
    *) packages="$packages $arg" ;;
  esac
done

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: no dpkg here to check packages; the build needs (Debian names): $packages" >&2
  exit 0
fi

# A package that dpkg has never seen is not listed at all; one that was removed is listed as not
# installed.
installed=" $(dpkg-query -W -f '${Package} ${db:Status-Status}\n' $packages 2>/dev/null |
  awk '$2 == "installed" { printf "%s ", $1 }')"
missing=
for p in $packages; do
  case $installed in *" $p "*) ;; *) missing="$missing $p" ;; esac
done
missing=${missing# }
[ -n "$missing" ] || exit 0

if $check; then
  echo "install-deps: missing: $missing"
  exit 1
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: no apt-get here; install these packages, then run again: $missing" >&2
  exit 1
fi
as_root=
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: not root and no sudo; as root, run: apt-get install $missing" >&2
    exit 1
  fi
  as_root=sudo
fi
echo "install-deps: installing $missing"
$as_root apt-get update -qq
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
