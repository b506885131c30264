#!/bin/sh
# npm-ci.sh DIR [SRC]: installs the npm packages of SRC (a folder with
# package.json and package-lock.json; this script's own folder when not given)
# exactly as locked into DIR/node_modules, a folder of the build tree, never
# the work tree. Skipped when DIR already holds what the lock file names.
set -eu
src=${2:-$(dirname "$0")}
src=$(cd "$src" && pwd)
dir=$1
mkdir -p "$dir"
if cmp -s "$src/package-lock.json" "$dir/package-lock.json" && [ -f "$dir/node_modules/.package-lock.json" ]; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dir/"
cd "$dir"
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
