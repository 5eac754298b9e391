#!/bin/sh
# A fuzzing campaign: every libFuzzer target of the native build in turn, SECONDS each (default
# 600), starting from its seeds and from the corpus earlier campaigns left. An input that crashes,
# leaks, hangs or runs out of memory is copied into the target's seed folder, where ctest's short
# fuzz runs replay it from then on. Prints executions, edges and findings per target.
#   tools/fuzz.sh [SECONDS] [NAME-REGEX]      PD_BUILD chooses the build folder, as in run-tests.sh
# On a shared machine: nice -n 19 tools/fuzz.sh 120
# Lanes run side by side with disjoint regexes; each writes its own summary, named after the regex.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PD_BUILD:-$root/build}/native
seconds=${1:-600}
only=${2:-.}
campaign=$build/fuzz-campaign

# Configured again, so targets added since the last build are found.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake "$build" >/dev/null || exit 1
else
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja >/dev/null || exit 1
fi
# One line per target: test name, program, seed folder, extra flags (from the test's environment).
targets=$(ctest --test-dir "$build" --show-only=json-v1 -L fuzz -R "$only" | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    env = {}
    for p in t.get("properties", []):
        if p["name"] == "ENVIRONMENT":
            env = dict(v.split("=", 1) for v in p["value"])
    print("\t".join([t["name"].removeprefix("fuzz."), t["command"][-1], env.get("PD_FUZZ_SEEDS", ""),
                     env.get("PD_FUZZ_FLAGS", "")]))
') || exit 1
[ -n "$targets" ] || { echo "no fuzz targets match '$only'" >&2; exit 1; }
echo "$targets" | cut -f2 | xargs -n1 basename | xargs cmake --build "$build" -j2 --target >/dev/null || exit 1

tab=$(printf '\t')
lane=$(printf '%s' "$only" | tr -c 'A-Za-z0-9_' '-')
[ "$only" = . ] && lane=all
summary=$campaign/summary-$lane.txt
mkdir -p "$campaign"
printf '%-28s %8s %12s %7s %s\n' target seconds executions edges findings >"$summary"
echo "$targets" | while IFS="$tab" read -r name program seeds flags; do
  work=$campaign/$name
  mkdir -p "$work/corpus" "$work/artifacts"
  rm -f "$work/artifacts"/*
  start=$(date +%s)
  # shellcheck disable=SC2086 # flags are separate words
  ASAN_OPTIONS=detect_leaks=1 "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" $flags "$work/corpus" "$seeds" \
    >"$work/log.txt" 2>&1
  took=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -n1)
  edges=$(grep -o 'cov: [0-9]*' "$work/log.txt" | tail -n1 | cut -d' ' -f2)
  found=0
  for artifact in "$work/artifacts"/*; do
    [ -f "$artifact" ] || continue
    found=$((found + 1))
    cp "$artifact" "$seeds/$(basename "$artifact")"
    echo "$name: $(basename "$artifact") kept in $seeds (log: $work/log.txt)" >&2
  done
  printf '%-28s %8s %12s %7s %s\n' "$name" "$took" "${execs:-?}" "${edges:-?}" "$found" >>"$summary"
  echo "$name: ${took}s, ${execs:-?} executions, ${edges:-?} edges, $found findings" >&2
done
cat "$summary"
! grep -q ' [1-9][0-9]*$' "$summary"
