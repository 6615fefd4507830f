#!/usr/bin/env bash
# Builds, once, a pair of game-style archives of about 1.15 GiB from real
# files of Debian's packages: program code (.so, Wine's .dll and .exe),
# images (.png, .jpg), sounds (.ogg, .wav) and translations (.mo). v2.pak is
# an update of v1.pak: libraries from later builds of their packages, other
# real images and sounds in place of some, a few members inserted near the
# front (everything after them moves), one dropped; tools/archive_pair.py
# says how, and pair.json what came of it (sizes, member counts, the share
# of changed bytes, hashes). Prints the two archives' paths, v1 first, one
# per line.
#
#   bash tools/fetch_archive_pair.sh
#
# The cache is $UPDATER_DEPS_DIR/archive-pair (default /var/cache/updater-deps);
# once it holds both archives, nothing is fetched or built again. The
# versions are pinned: when a newer update replaces one in the lists, the
# download fails and says so. tools/archive_references.sh makes the
# whole-file references (zstd) for the pair.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The game's files before the update.
old=(
  desktop-base=12.0.6+nmu1~deb12u1
  gcc-12-locales=12.2.0-14+deb12u1
  libglib2.0-0=2.74.6-2+deb12u2
  libllvm15=1:15.0.6-4+b1
  libpython3.11=3.11.2-6+deb12u8
  libreoffice-core=4:7.4.7-1+deb12u13
  libssl3=3.0.20-1~deb12u2
  libwine=8.0~repack-4
  wesnoth-1.16-data=1:1.16.9-1
  wesnoth-1.16-music=1:1.16.9-1
)
# Later builds of some of them: the update's libraries.
new=(
  libglib2.0-0=2.74.6-2+deb12u9
  libpython3.11=3.11.2-6+deb12u9
  libreoffice-core=4:7.4.7-1+deb12u14
  libssl3=3.0.22-1~deb12u2
)
# Other real images and sounds the update brings.
spare=(
  adwaita-icon-theme=43-1
  mate-backgrounds=1.26.0-1
  sound-icons=0.1-8
  sound-theme-freedesktop=0.8-2
)

deps=${UPDATER_DEPS_DIR:-/var/cache/updater-deps}
cache="$deps/archive-pair"

if [ -f "$cache/v1.pak" ] && [ -f "$cache/v2.pak" ] && [ -f "$cache/pair.json" ]; then
  echo "$cache/v1.pak"
  echo "$cache/v2.pak"
  exit 0
fi

mkdir -p "$cache/unpacked"
# PACKAGE=VERSION -> the folder it is unpacked into (the epoch left out).
unpacked_dir() {
  local pkg=${1%%=*} ver=${1#*=}
  echo "$cache/unpacked/${pkg}_${ver#*:}"
}

dirs_of() {
  local pinned
  for pinned in "$@"; do unpacked_dir "$pinned"; done
}

for pinned in "${old[@]}" "${new[@]}" "${spare[@]}"; do
  dir=$(unpacked_dir "$pinned")
  [ -d "$dir" ] && continue
  echo "fetch_archive_pair: downloading $pinned into $cache" >&2
  work=$(mktemp -d)
  chmod 755 "$work"
  if ! (cd "$work" && apt-get download -qq "$pinned" >/dev/null 2>"$work/log"); then
    cat "$work/log" >&2
    echo "fetch_archive_pair: $pinned is not served by the package lists (apt-cache madison ${pinned%%=*})" >&2
    rm -rf "$work"
    exit 1
  fi
  dpkg-deb -x "$work"/*.deb "$work/unpacked"
  rm -rf "$dir"
  mv "$work/unpacked" "$dir"
  rm -rf "$work"
done

echo "fetch_archive_pair: building $cache/v1.pak and v2.pak" >&2
mapfile -t old_dirs < <(dirs_of "${old[@]}")
mapfile -t new_dirs < <(dirs_of "${new[@]}")
mapfile -t spare_dirs < <(dirs_of "${spare[@]}")
python3 "$here/archive_pair.py" "$cache" --old "${old_dirs[@]}" \
  --new "${new_dirs[@]}" --spare "${spare_dirs[@]}"
echo "$cache/v1.pak"
echo "$cache/v2.pak"
