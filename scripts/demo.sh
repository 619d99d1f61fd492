#!/usr/bin/env bash
# The main job on the bundled demo. For now: builds every preset and lists what was built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
scripts/build.sh
echo "== built"
ls -1 build/*/qel build/*/qelsfx build/*/*.exe 2>/dev/null || true
