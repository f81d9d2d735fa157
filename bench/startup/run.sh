#!/usr/bin/env bash
# Builds and runs the start-up benchmark (pelmar-pos against a bare WebKitGTK window on the same
# page, and against WebKitGTK's MiniBrowser on that page served over loopback HTTP) under a private
# Xvfb, and prints the stripped size of the executable.
# Usage: bench/startup/run.sh [RUNS] [BUILD_DIR]
# MINIBROWSER=path overrides where MiniBrowser is looked for.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS="${1:-1}"
BUILD_DIR="${2:-build-gui}"
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR" --target pelmar-pos startup_bench startup_bare_webview
MINIBROWSER="${MINIBROWSER:-$(pkg-config --variable=libdir webkit2gtk-4.1)/webkit2gtk-4.1/MiniBrowser}"
minibrowser_args=()
if [ -x "$MINIBROWSER" ] && command -v python3 >/dev/null; then
    minibrowser_args=("$MINIBROWSER" "$PWD/bench/startup/serve_dist.py")
else
    echo "MiniBrowser column skipped: no executable at $MINIBROWSER (it comes with libwebkit2gtk-4.1-0), or no python3 to serve the page"
fi
"$BUILD_DIR/startup_bench" "$BUILD_DIR/pelmar-pos" "$BUILD_DIR/startup_bare_webview" "$PWD/dist" "$RUNS" \
    "${minibrowser_args[@]}"
stripped="$(mktemp)"
strip -o "$stripped" "$BUILD_DIR/pelmar-pos"
echo "stripped pelmar-pos (page included): $(stat -c %s "$stripped") bytes (goal < 4 MB)"
rm -f "$stripped"
