#!/bin/bash
# Seeds each fuzz target's corpus from the generated game data, so a short
# run starts from real files instead of from nothing.
# Usage: scripts/fuzz-seeds.sh <game-data folder> <fuzz build folder>
# Writes <fuzz build folder>/corpus-<target>/. Files over 64 KiB are left
# out (large inputs slow every run); committed seeds in fuzz/seeds/ are added.
set -euo pipefail
data=${1:?game-data folder}
out=${2:?fuzz build folder}
top="$(cd "$(dirname "$0")/.." && pwd)"
small=65536

seed() {  # seed <target> <file>...
  local target=$1
  shift
  mkdir -p "$out/corpus-$target"
  for file in "$@"; do
    [ -f "$file" ] || continue
    [ "$(stat -c %s "$file")" -le "$small" ] || continue
    cp "$file" "$out/corpus-$target/$(basename "$(dirname "$file")")-$(basename "$file")"
  done
}

for kind in billboards cameras flaggers lighting statues timing_gates tileinfo; do
  seed "fuzz_$kind" "$data"/*/"$kind"
done
seed fuzz_png "$data"/*.png "$data"/*/*.png
seed fuzz_series "$data"/*.series
seed fuzz_lines "$data"/*/lines_*
# An archive's header is what its reader reads: the first 4 KiB of each.
mkdir -p "$out/corpus-fuzz_saf"
for archive in "$data"/*.saf; do
  [ -f "$archive" ] && head -c 4096 "$archive" >"$out/corpus-fuzz_saf/$(basename "$archive")"
done
# Small pictures of each PNM kind (the shipped ones are megabytes).
mkdir -p "$out/corpus-fuzz_pnm"
printf 'P6\n2 2\n255\n\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0' >"$out/corpus-fuzz_pnm/p6"
printf 'P5\n# grey\n3 1\n255\n\x00\x80\xff' >"$out/corpus-fuzz_pnm/p5"
printf 'P3\n1 2\n15\n1 2 3\n4 5 6\n' >"$out/corpus-fuzz_pnm/p3"
printf 'P2\n2 1\n100\n7 99\n' >"$out/corpus-fuzz_pnm/p2"
# Demos recorded by the program: a short headless race with one rider and a
# robot (the same program a player runs).
if [ -x "$data/rutmoto" ]; then
  home=$(mktemp -d)
  mkdir -p "$home/Rutmoto" "$out/corpus-fuzz_demo"
  printf 'record=Yes\n' >"$home/Rutmoto/config"
  for ticks in 200 700; do
    XDG_DATA_HOME="$home" timeout 120 "$data/rutmoto" --headless --nosound --track practice \
      --lineup 1,2 --ticks "$ticks" >/dev/null 2>&1 || true
    demo="$home/Rutmoto/demos/default.rtdemo"
    [ -f "$demo" ] && [ "$(stat -c %s "$demo")" -le "$small" ] &&
      cp "$demo" "$out/corpus-fuzz_demo/race-$ticks.rtdemo"
  done
  rm -rf "$home"
fi
for committed in "$top"/fuzz/seeds/*/; do
  target=$(basename "$committed")
  mkdir -p "$out/corpus-$target"
  cp -r "$committed." "$out/corpus-$target/"
done
