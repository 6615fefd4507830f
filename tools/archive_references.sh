#!/usr/bin/env bash
# Makes, once, the whole-file references that segmented deltas of the
# archive pair (tools/fetch_archive_pair.sh) are measured against, and keeps
# them in the pair's cache beside the archives:
#   whole.patch.zst  zstd's own delta of v2.pak against all of v1.pak, one
#                    thread, a window over both files, memory unbounded;
#   whole-t1.patch.zst  the same with one worker thread beside the reading
#                    one (-T1): zstd 1.5.4 finds far fewer of the earlier
#                    file's matches at level 19 in --single-thread mode
#                    (137 MB there, 19 MB with -T1, on this pair);
#   v2.pak.zst       v2.pak compressed whole, the download without a delta.
# references.json records each one's command, size and seconds (and the peak
# memory of the process). A reference already present is not made again.
# Each takes many minutes; they run under nice.
#
#   bash tools/archive_references.sh [whole|whole-t1|compressed|all]
#
# Two runs with different arguments may go at once; each rewrites
# references.json from the records present.
set -euo pipefail
deps=${UPDATER_DEPS_DIR:-/var/cache/updater-deps}
cache="$deps/archive-pair"
what=${1:-all}
for f in v1.pak v2.pak; do
  if [ ! -f "$cache/$f" ]; then
    echo "archive_references: $cache/$f is missing (bash tools/fetch_archive_pair.sh)" >&2
    exit 1
  fi
done

# make NAME COMMAND...: runs the command, which writes $cache/NAME.partial,
# and records it in $cache/NAME.json.
make_reference() {
  local name=$1
  shift
  if [ -f "$cache/$name" ] && [ -f "$cache/$name.json" ]; then
    return
  fi
  echo "archive_references: making $cache/$name" >&2
  rm -f "$cache/$name.partial"
  local start end
  start=$(date +%s.%N)
  (cd "$cache" && /usr/bin/time -f '%M' -o "$name.rss" nice -n 10 "$@")
  end=$(date +%s.%N)
  mv "$cache/$name.partial" "$cache/$name"
  python3 - "$cache" "$name" "$start" "$end" "$*" <<'EOF'
import json, os, sys
cache, name, start, end, command = sys.argv[1:]
rss = open(os.path.join(cache, name + ".rss")).read().split()[-1]
rec = {"file": name, "command": command.replace(name + ".partial", name),
       "bytes": os.path.getsize(os.path.join(cache, name)),
       "seconds": round(float(end) - float(start), 1),
       "peak_rss_kib": int(rss),
       "zstd": os.popen("zstd --version").read().strip()}
with open(os.path.join(cache, name + ".json.partial"), "w") as f:
    json.dump(rec, f, indent=1)
os.replace(os.path.join(cache, name + ".json.partial"), os.path.join(cache, name + ".json"))
EOF
  rm -f "$cache/$name.rss"
}

case "$what" in
  whole|all) make_reference whole.patch.zst \
    zstd -q -19 --long=31 --patch-from=v1.pak v2.pak --single-thread -o whole.patch.zst.partial ;;&
  whole-t1|all) make_reference whole-t1.patch.zst \
    zstd -q -19 --long=31 --patch-from=v1.pak v2.pak -T1 -o whole-t1.patch.zst.partial ;;&
  compressed|all) make_reference v2.pak.zst \
    zstd -q -19 -T2 v2.pak -o v2.pak.zst.partial ;;
  whole|whole-t1) ;;
  *) echo "archive_references: whole, whole-t1, compressed or all" >&2; exit 2 ;;
esac

python3 - "$cache" <<'EOF'
import json, os, sys
cache = sys.argv[1]
refs = {}
for name in ("whole.patch.zst", "whole-t1.patch.zst", "v2.pak.zst"):
    p = os.path.join(cache, name + ".json")
    if os.path.exists(p):
        refs[name] = json.load(open(p))
with open(os.path.join(cache, "references.json.partial"), "w") as f:
    json.dump(refs, f, indent=1)
os.replace(os.path.join(cache, "references.json.partial"), os.path.join(cache, "references.json"))
EOF
