#!/bin/sh
# run_fuzz.sh SEEDS FUZZER WORKDIR [KIND]: writes the seed corpus of KIND
# ("scanfile", the default, or "http"), then fuzzes for FUZZ_SECONDS
# (default 60) with KIND's dictionary. Any finding makes the fuzzer, and so
# the test, fail.
set -eu
seeds=$1 fuzzer=$2 work=$3 kind=${4:-scanfile}
mkdir -p "$work/corpus" "$work/artifacts"
if [ "$kind" = scanfile ]; then "$seeds" "$work/corpus"; else "$seeds" "$work/corpus" "$kind"; fi
exec "$fuzzer" "$work/corpus" -max_total_time="${FUZZ_SECONDS:-60}" -rss_limit_mb=2048 -timeout=30 \
  -max_len=262144 -dict="$(dirname "$0")/$kind.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1
