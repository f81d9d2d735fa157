#!/usr/bin/env bash
# Builds and runs the receipt-printing benchmark: print_thermal_text against `lp` run directly
# (and the hostcall CLI for reference) on a private CUPS scheduler. Needs root (cupsd) and the
# cups packages from scripts/setup. Usage: bench/print/run.sh [JOBS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS="${1:-40}"
BUILD_DIR="${2:-build-print}"
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR" --target print_bench hostcall
"$BUILD_DIR/print_bench" "$JOBS" "$BUILD_DIR/hostcall"
