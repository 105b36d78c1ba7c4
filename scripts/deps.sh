#!/usr/bin/env bash
# Installs the Debian packages mdlink needs to build, test and run its tools, when missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyxml-dev libcli11-dev nlohmann-json3-dev zlib1g-dev
  clang libclang-rt-14-dev clang-format
  chromium
)
if [ "${MDLINK_BENCH_DEPS:-0}" = 1 ]; then packages+=(libshp-dev); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
