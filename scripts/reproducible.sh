#!/usr/bin/env bash
# Builds the release archive and its Windows Installer package twice, in two fresh build
# directories (each builds only what the archive holds, target release_contents, and packs it as
# the package target does), and compares the results: the archives, the programs in them and the
# packages must be byte for byte the same. Prints what each build
# made (entries, sizes, PE time stamps, SHA-256); the exit status is the verdict.
#
# Usage: scripts/reproducible.sh [PRESET [BUILT]]   (win64 or win32; default win64)
# BUILT: a build folder of PRESET whose release archive is already made (scripts/test.sh passes
# the preset's own, build/win64): it stands for the first build, so only one more is made.
#
# The second build compiles everything without ccache: served from the cache, its objects would be
# the first build's, and a compiler output that differs from one compilation to the next would
# go unseen. The first may come from the cache, whose objects an earlier compilation made.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-win64}
built=${2:-}
jobs=$(nproc)
root=build/reproducible-$preset

objdump=x86_64-w64-mingw32-objdump
[ "$preset" == win32 ] && objdump=i686-w64-mingw32-objdump

rm -rf "$root"
mkdir -p "$root"
for n in 1 2; do
  dir=$root/build-$n
  if [ "$n" == 1 ] && [ -n "$built" ]; then
    # The given build's archive, unpacked here beside the second build's.
    [ -f "$built/package/SHA256SUMS" ] || { echo "no release archive in $built" >&2; exit 1; }
    mkdir -p "$dir"
    cp -r "$built/package" "$dir/package"
  else
    cache=()
    [ "$n" == 1 ] || cache=(env CCACHE_DISABLE=1)
    # Only what the archive holds, then the archive as the package target makes it.
    cmake --preset "$preset" -B "$dir" >/dev/null
    { "${cache[@]}" cmake --build "$dir" -j "$jobs" --target release_contents &&
      (cd "$dir" && cpack --config CPackConfig.cmake); } >"$root/build-$n.log" 2>&1 ||
      { echo "build $n failed; see $root/build-$n.log" >&2; exit 1; }
  fi
  zip=$(awk '/\.zip$/ { print $2 }' "$dir/package/SHA256SUMS")
  msi=$(awk '/\.msi$/ { print $2 }' "$dir/package/SHA256SUMS")
  if [ -z "$zip" ] || [ -z "$msi" ]; then
    echo "build $n: SHA256SUMS lacks the archive or the package" >&2
    exit 1
  fi
  mkdir -p "$dir/unpacked"
  (cd "$dir/unpacked" && cmake -E tar xf "../package/$zip")
  echo "build $n: $dir/package/$zip"
  (cd "$dir/unpacked" && find . -type f | sort | while read -r f; do
     stamp=""
     case $f in *.exe) stamp=$("$objdump" -p "$f" | sed -n 's/^Time\/Date[[:space:]]*/PE time stamp /p') ;; esac
     printf '  %8d  %s  %s  %s\n' "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -c1-16)" "${f#./}" "$stamp"
   done)
  echo "  archive: $(stat -c %s "$dir/package/$zip") bytes, SHA-256 $(sha256sum "$dir/package/$zip" | cut -d' ' -f1)"
  echo "  package: $dir/package/$msi, $(stat -c %s "$dir/package/$msi") bytes, SHA-256 $(sha256sum "$dir/package/$msi" | cut -d' ' -f1)"
done

if ! cmp "$root/build-1/package/$zip" "$root/build-2/package/$zip"; then
  diff -r "$root/build-1/unpacked" "$root/build-2/unpacked" || true
  echo "NOT reproducible: the two archives differ" >&2
  exit 1
fi
if ! cmp "$root/build-1/package/$msi" "$root/build-2/package/$msi"; then
  echo "NOT reproducible: the two installer packages differ" >&2
  exit 1
fi
echo "reproducible: the two archives and the two installer packages are byte-identical"
