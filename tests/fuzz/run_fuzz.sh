#!/bin/sh
# run_fuzz.sh SEEDS FUZZER WORKDIR: writes the seed corpus, then fuzzes for
# FUZZ_SECONDS (default 60). Any finding makes the fuzzer, and so the test, fail.
set -eu
seeds=$1 fuzzer=$2 work=$3
mkdir -p "$work/corpus" "$work/artifacts"
"$seeds" "$work/corpus"
exec "$fuzzer" "$work/corpus" -max_total_time="${FUZZ_SECONDS:-60}" -rss_limit_mb=2048 -timeout=30 \
  -max_len=262144 -dict="$(dirname "$0")/scanfile.dict" -artifact_prefix="$work/artifacts/" -print_final_stats=1
