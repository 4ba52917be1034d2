#!/usr/bin/env bash
# Builds a Release build, lays out the installation folder install/MervoxService
# (with the Arduino toolchain and the micro:bit tools) and runs the service in it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERVOX_BUILD_TESTS=OFF > /dev/null
cmake --build build-release -j "$(bash scripts/build-jobs.sh)"
bash scripts/layout-install.sh "$PWD/install" "$PWD/build-release"
cd install/MervoxService
exec ./MervoxService
