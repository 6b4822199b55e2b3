#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test Trasolit.
# Idempotent: only missing packages are installed, and nothing is fetched when all are present.
set -euo pipefail

packages=(
  g++
  cmake
  ninja-build
  make
  pkg-config
  qt6-base-dev
  qt6-qpa-plugins
  qt6-translations-l10n
  libxkbcommon-dev  # looked for by the CMake files of Qt's GUI module
  fonts-dejavu-core  # the face the manual's PDFs are set in
  libboost-dev
  libicu-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  gdal-bin
  libdxflib-dev
  libsqlite3-dev  # the GeoPackage writer
  libgeos-dev
  libproj-dev  # coordinate systems: identification, equivalence, transformation
  proj-data
  proj-bin  # projinfo and cs2cs: definitions and coordinates the tests are checked against
)

# `install-deps.sh fuzz` adds what the fuzz targets need.
if [ "${1:-}" = "fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
