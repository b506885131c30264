#!/bin/sh
# Installs the suite's npm packages exactly as locked into DIR/node_modules
# (a folder of the build tree, never the work tree). Skipped when DIR already
# holds what the lock file names.
set -eu
src=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
if cmp -s "$src/package-lock.json" "$dir/package-lock.json" && [ -f "$dir/node_modules/playwright-core/package.json" ]; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dir/"
cd "$dir"
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
