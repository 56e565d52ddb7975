#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that a build needs and the machine lacks.
#   scripts/install-deps.sh [--check] GROUP [PACKAGE...]
# GROUP is demo (the libraries and tools), test (adds the test and benchmark
# libraries) or ci (adds clang and its sanitizer and fuzzer runtime); any
# PACKAGE given after it is installed too. With --check nothing is installed:
# the missing packages are listed and the status is 1 if there are any.
# apt-get runs as root, through sudo otherwise; on a system without apt-get
# and dpkg the script lists what is needed and stops.
set -euo pipefail

demo=(cmake ninja-build g++ make libxxhash-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev)
# libclang-rt-dev follows the default clang (on Debian 12, libclang-rt-14-dev).
ci=(clang libclang-rt-dev)

usage() {
  echo "usage: $0 [--check] demo|test|ci [PACKAGE...]" >&2
  exit 2
}

check_only=false
if [ "${1:-}" = --check ]; then check_only=true; shift; fi
case "${1:-}" in
  demo) wanted=("${demo[@]}") ;;
  test) wanted=("${demo[@]}" "${test[@]}") ;;
  ci) wanted=("${demo[@]}" "${test[@]}" "${ci[@]}") ;;
  *) usage ;;
esac
shift
wanted+=("$@")

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "This system has no apt-get and dpkg, so the packages cannot be checked or installed here." >&2
  echo "Install the equivalents of these Debian packages with your package manager:" >&2
  echo "  ${wanted[*]}" >&2
  echo "then build with NO_INSTALL=1 (e.g. 'make demo NO_INSTALL=1'); configure names any that is still missing." >&2
  exit 1
fi

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if $check_only; then
  echo "missing packages: ${missing[*]}"
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
  echo "installing with sudo: ${missing[*]}"
else
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them as root (there is no sudo here):" >&2
  echo "  apt-get update && apt-get install ${missing[*]}" >&2
  exit 1
fi
[ ${#as_root[@]} -eq 0 ] && echo "installing: ${missing[*]}"

# Waits for another apt run (an unattended upgrade, a parallel job) to finish
# rather than failing on its lock.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
