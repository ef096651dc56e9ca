#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (headless Chromium and
# xmllint and xsltproc for the report tests, R for running the R scripts the program writes,
# Python and Universal Ctags for the glossary check, the static archives of LAPACK and the
# Fortran runtime so that the program is linked whole),
# only those that are missing.
set -euo pipefail
pkgs=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libblas-dev liblbfgsb-dev
      liblapack-dev libgfortran-12-dev
      chromium chromium-driver libxml2-utils xsltproc r-base-core python3 universal-ctags)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
