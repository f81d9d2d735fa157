#!/usr/bin/env bash
# Builds and runs the start-up benchmark (pelmar-pos against a bare WebKitGTK window on the same
# page) under a private Xvfb, and prints the stripped size of the executable.
# Usage: bench/startup/run.sh [RUNS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS="${1:-1}"
BUILD_DIR="${2:-build-gui}"
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR" --target pelmar-pos startup_bench startup_bare_webview
"$BUILD_DIR/startup_bench" "$BUILD_DIR/pelmar-pos" "$BUILD_DIR/startup_bare_webview" "$PWD/dist" "$RUNS"
stripped="$(mktemp)"
strip -o "$stripped" "$BUILD_DIR/pelmar-pos"
echo "stripped pelmar-pos (page included): $(stat -c %s "$stripped") bytes (goal < 4 MB)"
rm -f "$stripped"
