#!/usr/bin/env bash
# Benchmark: Dovetrim against an equivalent awk conversion (also flushing after every line) on a
# generated address book of 1,000,000 lines; checks that both write the same bytes, and prints
# both times, their ratio and Dovetrim's peak memory (also on a tenth of the book, to show that
# it does not grow with the file).
# Usage: tests/bench/dovetrim_vs_awk.sh [bin directory, default build/release/bin]
set -euo pipefail
cd "$(dirname "$0")/../.."

bin_dir=${1:-build/release/bin}
dovetrim="$bin_dir/Dovetrim"
lines=1000000
rounds=3

if [ ! -x "$dovetrim" ]; then
  echo "dovetrim_vs_awk: no Dovetrim in $bin_dir (build the release preset first)" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "dovetrim_vs_awk: /usr/bin/time is needed for the figures" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dovetrim-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

# The old address book: entries of one, two and three names, blanks around fields, companies
# with commas, comments, blank lines and lines with a single comma; CR LF line ends.
generate() {
  awk -v n="$1" 'BEGIN {
    split("Ann Iris Tomas Mary Ken Nora Olu Bo Cy Dee Eli Fay", given, " ")
    split("Lee Dunmore Ruiz Abe Vance Adeyemi Ek Quill Marsh Hale Stone Wren", family, " ")
    split("Lee Hardware|Harbor View Diner|Ruiz Plumbing|Lee and Sons, Ltd.|Quill Books||Abe Print|Wren & Hale, Inc.", company, "|")
    for (i = 0; i < n; i++) {
      g = given[i % 12 + 1]; f = family[int(i / 12) % 12 + 1]; c = company[i % 8 + 1]
      fax = sprintf("+1-555-%03d-%04d", i % 1000, i % 10000)
      if (i % 50 == 0)      line = "# entries from block " int(i / 50)
      else if (i % 25 == 1) line = (i % 2 ? "" : "  \t ")
      else if (i % 20 == 3) line = fax ", " g " " f
      else if (i % 7 == 0)  line = fax " , " g " " given[i % 5 + 1] " " f " , " c " "
      else if (i % 11 == 0) line = fax "," f "," c
      else                  line = fax "," g " " f "," c
      printf "%s\r\n", line
    }
  }'
}

# The same conversion in awk, flushing after every line it writes.
cat >"$work/convert.awk" <<'EOF'
function trim(s) { sub(/^[\001-\040]+/, "", s); sub(/[\001-\040]+$/, "", s); return s }
function handle(l,   comma, fax, rest, name, company, space) {
  l = trim(l)
  if (l == "" || substr(l, 1, 1) == "#") return
  processed++
  comma = index(l, ",")
  if (comma == 0 || index(substr(l, comma + 1), ",") == 0) {
    printf "%s\r\n", l > out; fflush()
    return
  }
  fax = substr(l, 1, comma - 1); rest = substr(l, comma + 1)
  comma = index(rest, ",")
  name = trim(substr(rest, 1, comma - 1)); company = trim(substr(rest, comma + 1))
  space = index(name, " ")
  if (space) name = substr(name, space + 1) ", " substr(name, 1, space - 1)
  printf "%s\t%s\t%s\r\n", name, fax, company > out; fflush()
  converted++
}
BEGIN {
  printf "%s\r\n", "# This file contains fax number entries for use with the Castwick client.  You" > out
  printf "%s\r\n", "# can add or remove strings from this file with a text editor if needed." > out
  printf "%s\r\n", "#" > out
  printf "%s\r\n", "# Create entries of the form:" > out
  printf "%s\r\n", "#" > out
  printf "%s\r\n", "# Name [tab] Fax Number [tab] Company" > out
  printf "%s\r\n", "# Example:  Dunmore, Iris [tab] 555-1212 [tab] Harbor View Diner" > out
  printf "%s\r\n", "#" > out
  printf "%s\r\n", "# Please DO NOT include any numeric values in the description section.  Doing so" > out
  printf "%s\r\n", "# may throw off the parsing of such an entry.  Separate each field with a tab" > out
  printf "%s\r\n", "# character." > out
  printf "%s\r\n", "#" > out
  printf "%s\r\n", "# Each client on your network can be configured to use this same fax phonebook" > out
  printf "%s\r\n", "# by specifying a UNC path to this file in each client's MERIDOC.INI file.  That" > out
  printf "%s\r\n", "# way all workstations on your network can share a common fax number file." > out
  printf "%s\r\n", "#" > out
  printf "%s\r\n", "# Lines beginning with # are considered comments." > out
  printf "%s\r\n", "" > out
  processed = 0; converted = 0
}
{
  line = $0
  sub(/\r$/, "", line)                      # CR LF is one line end
  stop = index(line, "\032")                # byte 26 ends the book
  if (stop) line = substr(line, 1, stop - 1)
  while (length(line) > 511) { handle(substr(line, 1, 511)); line = substr(line, 512) }
  handle(line)
  if (stop) exit
}
END {
  printf "\nProcessing complete.\n%d  records processed.\n%d records converted.\n\n", processed, converted
}
EOF

# Runs a command `rounds` times; leaves the best elapsed seconds and the peak memory (KiB) of
# that run in $best_seconds and $best_kib.
measure() {
  local label=$1; shift
  best_seconds=""; best_kib=""
  for ((round = 1; round <= rounds; round++)); do
    /usr/bin/time -f '%e %M' -o "$work/$label.time" "$@" >"$work/$label.stdout"
    read -r seconds kib <"$work/$label.time"
    if [ -z "$best_seconds" ] || awk -v a="$seconds" -v b="$best_seconds" 'BEGIN { exit !(a < b) }'; then
      best_seconds=$seconds; best_kib=$kib
    fi
  done
}

mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"

generate $((lines / 10)) >"$work/small.pbf"
measure dovetrim-small "$dovetrim" "$work/small.pbf" "$work/small-new.pbf"
small_kib=$best_kib

generate "$lines" >"$work/book.pbf"
book_bytes=$(stat -c %s "$work/book.pbf")

measure dovetrim "$dovetrim" "$work/book.pbf" "$work/dovetrim.pbf"
dovetrim_seconds=$best_seconds; dovetrim_kib=$best_kib
measure awk awk -v out="$work/awk.pbf" -f "$work/convert.awk" "$work/book.pbf"
awk_seconds=$best_seconds; awk_kib=$best_kib

if ! cmp -s "$work/dovetrim.pbf" "$work/awk.pbf"; then
  echo "dovetrim_vs_awk: the two new files differ:" >&2
  cmp "$work/dovetrim.pbf" "$work/awk.pbf" >&2 || true
  exit 1
fi
if ! cmp -s "$work/dovetrim.stdout" "$work/awk.stdout"; then
  echo "dovetrim_vs_awk: the two reports differ" >&2
  diff "$work/dovetrim.stdout" "$work/awk.stdout" >&2 || true
  exit 1
fi

echo "Dovetrim against awk, flushing after every line ($(awk --version | head -n 1))"
printf '  book:               %d lines, %d bytes; new file %d bytes, identical from both\n' \
  "$lines" "$book_bytes" "$(stat -c %s "$work/dovetrim.pbf")"
printf '  counts:             %s processed, %s converted\n' \
  "$(sed -n 's/  records processed\.$//p' "$work/dovetrim.stdout")" \
  "$(sed -n 's/ records converted\.$//p' "$work/dovetrim.stdout")"
printf '  Dovetrim:           %s s (best of %d)\n' "$dovetrim_seconds" "$rounds"
printf '  awk:                %s s (best of %d)\n' "$awk_seconds" "$rounds"
awk -v d="$dovetrim_seconds" -v a="$awk_seconds" \
  'BEGIN { if (d > 0) printf "  ratio Dovetrim/awk: %.2f\n", d / a; else print "  ratio Dovetrim/awk: below the timer resolution" }'
printf '  Dovetrim peak memory: %d KiB on %d lines, %d KiB on %d lines (awk: %d KiB)\n' \
  "$small_kib" $((lines / 10)) "$dovetrim_kib" "$lines" "$awk_kib"
if [ -n "$(ls -A "$TMPDIR")" ]; then
  echo "dovetrim_vs_awk: files left in the temporary directory" >&2
  exit 1
fi
