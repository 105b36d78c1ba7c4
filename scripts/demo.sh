#!/usr/bin/env bash
# Placeholder demo: builds the plug-in and runs the test suite's smoke check. The host
# program and the exchange simulator replace it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
./build/bin/mdlink_tests --gtest_filter='Smoke*'
