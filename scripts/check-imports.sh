#!/usr/bin/env bash
# Holds the shipped Windows programs to their floors: every .exe in the release archives imports
# only functions of scripts/allowed-imports.txt that are no newer than its floor, and its header
# says the floor's version as the Windows loader reads it (OS and subsystem version). The floors:
# i686 (PE32) programs Windows NT 4.0, version 4.0; x86_64 (PE32+) programs Windows XP x64 /
# Server 2003 x64, version 5.2.
#
#   scripts/check-imports.sh [ARCHIVE.zip...]
#
# Without arguments it checks the archives that the win64 and win32 builds' package targets made
# (named in build/<preset>/package/SHA256SUMS). Reads the programs with objdump -p of mingw-w64's
# binutils (scripts/deps.sh; OBJDUMP names another). Prints one line per program, and each
# offending import or header field; the exit status is 1 when anything is off, 2 when an archive
# or a tool is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
table=scripts/allowed-imports.txt
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

if ! command -v "$objdump" >/dev/null; then
  echo "check-imports: $objdump is missing (package binutils-mingw-w64-x86-64, scripts/deps.sh)" >&2
  exit 2
fi

archives=("$@")
if ((${#archives[@]} == 0)); then
  for preset in win64 win32; do
    sums=build/$preset/package/SHA256SUMS
    if [ ! -f "$sums" ]; then
      echo "check-imports: $sums is missing: make the archive first" \
        "(cmake --build --preset $preset --target package)" >&2
      exit 2
    fi
    # The release archive (SHA256SUMS also lists the installer package, whose programs are the
    # same files).
    archives+=("build/$preset/package/$(awk '$2 ~ /\.zip$/ { print $2 }' "$sums")")
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/castwick-imports.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The check of one program: the table first, then the program's objdump -p.
read -r -d '' check <<'AWK' || true
BEGIN {
  rank["nt3.1"] = 1; rank["nt3.5"] = 2; rank["nt4"] = 3; rank["2000"] = 4; rank["xp"] = 5
  rank["xp64"] = 6; rank["2003"] = 6; rank["vista"] = 7
  known["page"] = 1; known["reference"] = 1; known["none"] = 1
  bad = 0
}
FNR == NR {
  if ($0 ~ /^#/ || $0 ~ /^[[:space:]]*$/) next
  if (NF < 5 || !($3 in rank) || !($4 in known)) {
    printf "  %s:%d: not a row (DLL, function, oldest, evidence, where): %s\n", table, FNR, $0
    bad = 1
    next
  }
  key = toupper($1) " " $2
  if (key in oldest) {
    printf "  %s:%d: %s is listed twice\n", table, FNR, key
    bad = 1
  }
  oldest[key] = $3
  evidence[key] = $4
  next
}
/^Magic[[:space:]]/ { magic = $2 }
/^MajorOSystemVersion[[:space:]]/ { os_major = $2 }
/^MinorOSystemVersion[[:space:]]/ { os_minor = $2 }
/^MajorSubsystemVersion[[:space:]]/ { sub_major = $2 }
/^MinorSubsystemVersion[[:space:]]/ { sub_minor = $2 }
/^[[:space:]]*$/ { dll = "" }
/^\tDLL Name: / { dll = toupper($3); dlls[dll] = 1; next }
dll != "" && /^\t[0-9a-fA-F]+\t/ {
  n = split($0, field, "\t")
  m = split(field[3], part, " ")
  name = part[m]
  if (m < 2 || name == "<none>") {
    printf "  %s: an import by ordinal (%s), which the table cannot hold\n", dll, field[3]
    bad = 1
    next
  }
  imports++
  key = dll " " name
  if (!(key in oldest)) {
    printf "  %s %s: not in %s\n", dll, name, table
    bad = 1
  } else {
    found[key] = 1
    seen[evidence[key]]++
    wanted[key] = oldest[key]
  }
}
END {
  if (magic == "010b") {
    floor = "nt4"; version = "4.0"; kind = "i686, floor Windows NT 4.0"
  } else if (magic == "020b") {
    floor = "xp64"; version = "5.2"; kind = "x86_64, floor Windows XP x64 / Server 2003 x64"
  } else {
    printf "  not a PE32 or PE32+ program (magic %s)\n", magic
    exit 1
  }
  for (key in wanted) {
    if (rank[wanted[key]] > rank[floor]) {
      printf "  %s: documented from %s on, newer than the floor %s\n", key, wanted[key], floor
      bad = 1
    }
  }
  if (os_major "." os_minor != version) {
    printf "  header: OS version %s.%s, not the floor's %s\n", os_major, os_minor, version
    bad = 1
  }
  if (sub_major "." sub_minor != version) {
    printf "  header: subsystem version %s.%s, not the floor's %s\n", sub_major, sub_minor, version
    bad = 1
  }
  ndlls = 0
  for (d in dlls) ndlls++
  printf "%s (%s): header %s.%s/%s.%s, %d imports from %d DLLs (evidence: %d page, %d reference, %d none)%s\n",
    program, kind, os_major, os_minor, sub_major, sub_minor, imports, ndlls, seen["page"],
    seen["reference"], seen["none"], bad ? ": FAILED" : ""
  exit bad
}
AWK

failed=0
checked=0
for archive in "${archives[@]}"; do
  if [ ! -f "$archive" ]; then
    echo "check-imports: no archive $archive" >&2
    exit 2
  fi
  dir=$work/$((checked++))
  mkdir -p "$dir"
  unzip -q -o "$archive" -d "$dir"
  mapfile -t programs < <(cd "$dir" && find . -type f -iname '*.exe' | sed 's|^\./||' | sort)
  if ((${#programs[@]} == 0)); then
    echo "$archive: holds no program"
    failed=1
    continue
  fi
  for program in "${programs[@]}"; do
    "$objdump" -p "$dir/$program" >"$dir/dump"
    # The program's lines come after the summary line that names it; the summary is last.
    if ! awk -v table="$table" -v program="$(basename "$archive") $program" "$check" "$table" \
      "$dir/dump" >"$dir/out"; then
      failed=1
    fi
    tail -n 1 "$dir/out"
    head -n -1 "$dir/out"
  done
done
if ((failed)); then
  echo "check-imports: a program imports more than its floor has, or its header says another floor" >&2
  exit 1
fi
