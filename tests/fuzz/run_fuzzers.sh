#!/bin/sh
# Runs every libFuzzer target of a build folder for a fixed time each, on a
# scratch corpus (in the build folder) seeded from tests/fuzz/seeds/<target>/.
# Usage: run_fuzzers.sh BUILD_DIR [SECONDS]   (exit status 1 on any finding)
set -eu
build=$(cd "${1:?build folder}" && pwd)
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
found=0
for exe in "$build"/tests/fuzz/fuzz_*; do
    [ -f "$exe" ] && [ -x "$exe" ] || continue
    found=1
    name=$(basename "$exe")
    corpus="$build/fuzz-corpus/$name"
    mkdir -p "$corpus"
    if [ -d "$here/seeds/$name" ]; then
        cp "$here/seeds/$name"/* "$corpus"/ 2>/dev/null || true
    fi
    echo "== $name for ${seconds}s"
    # Findings (crash, leak, timeout, allocation above the limit) land in the
    # build folder, not in the source tree.
    (cd "$build" && "$exe" -max_total_time="$seconds" -timeout=5 -malloc_limit_mb=32 -rss_limit_mb=512 \
        -artifact_prefix="$build/fuzz-" -print_final_stats=1 "$corpus")
done
if [ "$found" = 0 ]; then
    echo "no fuzz targets in $build/tests/fuzz" >&2
    exit 1
fi
