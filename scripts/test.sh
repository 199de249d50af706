#!/usr/bin/env bash
# Installs what is missing, checks the tree's conventions, builds every configuration and runs
# every test. Ends with a table of the steps, each with its result and its time (wall clock, and
# the processor time of its programs); the exit status is the verdict.
#
# A failed build or test ends the run there (the table says which step). The style checks and the
# end-to-end legs are independent of what follows them: a failure is in the table and in the
# verdict, and the run goes on, so that one run shows all of them.
#
# Compilations go through ccache when it is installed (see CMakeLists.txt); its cache is outside
# the checkout, so a second run, or a fresh clone on the same machine, compiles only what changed.
#
# E2E_LOCK=<file>: the end-to-end legs hold this lock (flock), for machines where several
# checkouts run Wine at once and the legs' timing would suffer from each other.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step_names=()
step_results=()
step_walls=()
step_cpus=()
step_notes=()
failed_steps=()
current_step=""
stopped=""

# note TEXT: a step's remark for the table (a step runs in a subshell; the remark goes by a file).
note_file=$(mktemp "${TMPDIR:-/tmp}/castwick-test-note.XXXXXX")
note() { printf '%s' "$*" >"$note_file"; }

# The processor time (1/100 s) of this shell's finished children.
children_cpu() { awk '{ print $16 + $17 }' /proc/$$/stat; }

print_table() {
  local i total_wall=0 total_cpu=0
  printf '\n== steps\n%-44s %-7s %8s %8s  %s\n' "step" "result" "wall (s)" "cpu (s)" "note"
  for i in "${!step_names[@]}"; do
    printf '%-44s %-7s %8d %8d  %s\n' "${step_names[i]}" "${step_results[i]}" "${step_walls[i]}" \
      "${step_cpus[i]}" "${step_notes[i]}"
    total_wall=$((total_wall + step_walls[i]))
    total_cpu=$((total_cpu + step_cpus[i]))
  done
  printf '%-44s %-7s %8d %8d\n' "total" "" "$total_wall" "$total_cpu"
  if ((${#failed_steps[@]})); then
    printf 'FAILED: %s\n' "${failed_steps[@]}" >&2
  fi
  if [ -n "$stopped" ]; then
    echo "the run ended at step '$stopped'; the steps after it did not run" >&2
  elif ((${#failed_steps[@]} == 0)); then
    echo "all tests passed"
  fi
}
# The table also when a step, or something outside the steps, ends the run.
trap 'print_table; rm -f "$note_file"' EXIT
trap 'stopped="${current_step:-} (interrupted)"; exit 130' INT TERM

# run_step MODE NAME COMMAND...: runs COMMAND (a function of this script) with errexit, records
# its result and times. MODE "stop" ends the run on failure; "continue" records it and goes on.
run_step() {
  local mode=$1 name=$2 begin cpu0 rc
  shift 2
  printf '\n== %s\n' "$name"
  current_step=$name
  begin=$SECONDS
  cpu0=$(children_cpu)
  : >"$note_file"
  set +e
  (set -e; "$@")
  rc=$?
  set -e
  step_names+=("$name")
  step_walls+=($((SECONDS - begin)))
  step_cpus+=($((($(children_cpu) - cpu0) / 100)))
  step_notes+=("$(cat "$note_file")")
  if ((rc == 0)); then
    step_results+=(ok)
    return 0
  fi
  step_results+=(FAILED)
  failed_steps+=("$name (exit $rc)")
  if [ "$mode" == stop ]; then
    stopped=$name
    exit 1
  fi
}

# configure PRESET: configures the preset's build folder; one left by another generator (the
# tree built with Make before) starts afresh instead of failing.
configure() {
  local cache=build/$1/CMakeCache.txt fresh=()
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    fresh=(--fresh)
  fi
  cmake --preset "$1" "${fresh[@]}" >/dev/null
}

# Every shell script of the tree: named *.sh, or starting with a shell's #! line.
shell_scripts() {
  local f
  find scripts tests tools .ci -type f -not -path '*/build/*' | sort | while read -r f; do
    case $f in
      *.sh) echo "$f" ;;
      *) if head -n 1 "$f" | grep -qE '^#!.*[/ ](ba)?sh$'; then echo "$f"; fi ;;
    esac
  done
}

# Every C and C++ source of the tree.
cxx_sources() {
  find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print |
    sort
}

step_dependencies() { bash scripts/deps.sh; }

step_shellcheck() {
  local scripts
  mapfile -t scripts < <(shell_scripts)
  echo "shellcheck: ${#scripts[@]} scripts"
  shellcheck -x "${scripts[@]}"
}

# The layout described by .clang-format; `clang-format -i <file>` puts a file into it. Prints the
# files out of it, with the number of places in each, and the first places in full.
step_format() {
  local sources out places
  mapfile -t sources < <(cxx_sources)
  echo "clang-format: ${#sources[@]} sources"
  out=$(clang-format --dry-run --Werror "${sources[@]}" 2>&1) && return 0
  head -n 40 <<<"$out"
  places=$(printf '%s\n' "$out" | grep -E '^[^ :]+:[0-9]+:[0-9]+: (error|warning):' || true)
  echo "clang-format: $(printf '%s\n' "$places" | grep -c .) places in these files:"
  printf '%s\n' "$places" | cut -d: -f1 | uniq -c
  note "$(printf '%s\n' "$places" | cut -d: -f1 | sort -u | grep -c .) files to lay out"
  return 1
}

build() {
  configure "$1"
  cmake --build --preset "$1" -j "$jobs" "${@:2}"
}

# The end-to-end suite, with the x86_64 programs and with the i686 ones under the 32-bit Wine
# (emulated here; tests/e2e/README.md). Each leg's programs come out of its release archive.
e2e_leg() {
  local preset=$1 log=build/e2e-$1.out lock=() rc=0 counts
  [ -z "${E2E_LOCK:-}" ] || lock=(flock "$E2E_LOCK")
  "${lock[@]}" env E2E_DIR="build/e2e-$preset" tests/e2e/run.sh "build/$preset/bin" \
    build/native/bin \
    "build/$preset/package/$(awk '{ print $2 }' "build/$preset/package/SHA256SUMS")" 2>&1 |
    tee "$log" || rc=$?
  counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
  note "${counts:-no result}; see $log"
  return "$rc"
}

run_step stop "dependencies" step_dependencies
run_step continue "shellcheck" step_shellcheck
run_step continue "clang-format" step_format

# Every configuration is built whole: warnings are errors, and some show only with one compiler or
# with optimisation.
run_step stop "native build (ASan, UBSan)" build native
run_step stop "native tests" ctest --preset native -j "$jobs"
run_step stop "native build (TSan)" build native-tsan
run_step stop "native tests (TSan): threaded simulation" ctest --preset native-tsan -j "$jobs" \
  -L threads
run_step stop "Linux optimised build (demo, benchmarks)" build release
run_step stop "Windows x86_64 build and release archive" build win64 --target package
run_step stop "Windows i686 build and release archive" build win32 --target package
run_step stop "the release archive is reproducible" bash scripts/reproducible.sh win64 build/win64
run_step stop "fuzzing build" build fuzz
run_step stop "fuzzing (bounded)" bash tests/fuzz/run.sh build/fuzz/bin
run_step continue "end-to-end, win64 release archive" e2e_leg win64
run_step continue "end-to-end, win32 release archive" e2e_leg win32

((${#failed_steps[@]} == 0)) || exit 1
