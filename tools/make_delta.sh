#!/usr/bin/env bash
# One delta of an update build (cmake/deltas.cmake): NEW against EARLIER,
# whole while the run can hold both files at once (`fptool layout` says),
# made by the build machine's zstd exactly as before segments existed, else
# in segments by `fptool segments`. Writes OUT, and OUT.report with what was
# chosen and how long it took, for make_update.sh's summary.
#
#   tools/make_delta.sh FPTOOL ZSTD LEVEL EARLIER NEW OUT
set -euo pipefail
[ $# -eq 6 ] || { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fptool=$1 zstd=$2 level=$3 earlier=$4 new=$5 out=$6
rm -f "$out.report"
layout=$("$fptool" layout "$earlier" "$new")
if [ "$layout" = segmented ]; then
  "$fptool" segments "$earlier" "$new" "$out" --report "$out.report"
  exit 0
fi
began=$(date +%s%N)
"$zstd" "-$level" --single-thread -qq -f --no-progress "--patch-from=$earlier" "$new" -o "$out.zst"
"$fptool" delta "$earlier" "$out.zst" "$out"
rm -f "$out.zst"
ended=$(date +%s%N)
printf 'layout whole\nbytes %s\nseconds %s\nlevel %s\n' "$(stat -c %s "$out")" \
  "$(awk -v ns=$((ended - began)) 'BEGIN { printf "%.1f", ns / 1e9 }')" "$level" >"$out.report"
