#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build}"
shift || true
"$root/scripts/install-deps.sh"
start=$SECONDS
"$root/scripts/build.sh" "$dir" "$@"
echo "test: built in $((SECONDS - start)) s"
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300
