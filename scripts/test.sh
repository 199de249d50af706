#!/usr/bin/env bash
# Installs what is missing, checks the tree's conventions, builds every configuration and runs
# every test. Ends with a table of the steps, each with its result and its time (when it began,
# wall clock, and the processor time of its programs); the exit status is the verdict.
#
# A failed build or test ends the run there (the table says which step). The style checks and the
# end-to-end legs are independent of what follows them: a failure is in the table and in the
# verdict, and the run goes on, so that one run shows all of them.
#
# The two end-to-end legs mostly wait on Wine (the monitor's 5-second poll sets their pace): they
# start in the background as soon as the Windows builds and the two Linux programs they need are
# there, each with its own Wine machine and X display, and run beside each other and beside the
# Linux builds and tests, which run at a lower priority (nice) meanwhile so that the legs keep
# their pace. Their output is printed after the other steps, and their rows in the table are
# theirs alone: the table's total is the run's own wall time, not the sum of the rows.
#
# Compilations go through ccache when it is installed (see CMakeLists.txt); its cache is outside
# the checkout, so a second run, or a fresh clone on the same machine, compiles only what changed.
#
# E2E_LOCK=<file>: the end-to-end legs hold this lock (flock) while they run, for machines where
# several checkouts run Wine at once and the legs' timing would suffer from each other.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run_began=$SECONDS
step_names=()
step_results=()
step_begins=()
step_walls=()
step_cpus=()
step_notes=()
failed_steps=()
current_step=""
stopped=""

# note TEXT: a step's remark for the table (a step runs in a subshell; the remark goes by a file).
note_file=$(mktemp "${TMPDIR:-/tmp}/castwick-test-note.XXXXXX")
note() { printf '%s' "$*" >"$note_file"; }

# own_cpu [PID]: the processor time (1/100 s) of this (sub)shell, or of the shell PID, and of its
# finished children. Within $(...) give the shell's PID: the substitution is a subshell of its own.
own_cpu() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/${1:-$BASHPID}/stat"; }
cpu_file=$(mktemp "${TMPDIR:-/tmp}/castwick-test-cpu.XXXXXX")
# The end-to-end legs' results, and the process that runs them in the background.
background=$(mktemp -d "${TMPDIR:-/tmp}/castwick-test-background.XXXXXX")
background_pid=""

# The table: each step with the second of the run it began at, its own wall time and the
# processor time of its programs. Steps that ran beside others (marked with *) overlap the rows
# around them, so the total is the run's wall time, not the rows' sum.
print_table() {
  local i total_cpu=0 overlap=0
  printf '\n== steps\n%-46s %-7s %8s %8s %8s  %s\n' "step" "result" "began at" "wall (s)" \
    "cpu (s)" "note"
  for i in "${!step_names[@]}"; do
    printf '%-46s %-7s %8d %8d %8d  %s\n' "${step_names[i]}" "${step_results[i]}" \
      "${step_begins[i]}" "${step_walls[i]}" "${step_cpus[i]}" "${step_notes[i]}"
    total_cpu=$((total_cpu + step_cpus[i]))
    [[ ${step_names[i]} != *'*' ]] || overlap=1
  done
  printf '%-46s %-7s %8s %8d %8d\n' "total (the run's wall time)" "" "" \
    "$((SECONDS - run_began))" "$total_cpu"
  ((overlap == 0)) || echo "* ran in the background, beside the steps that began after it"
  if ((${#failed_steps[@]})); then
    printf 'FAILED: %s\n' "${failed_steps[@]}" >&2
  fi
  if [ -n "$stopped" ]; then
    echo "the run ended at step '$stopped'; the steps after it did not run" >&2
  elif ((${#failed_steps[@]} == 0)); then
    echo "all tests passed"
  fi
}
# The table also when a step, or something outside the steps, ends the run; end-to-end legs
# still running are ended first (each tears its Wine machine down).
trap 'stop_background; print_table; rm -rf "$note_file" "$cpu_file" "$background"' EXIT
trap 'stopped="${current_step:-} (interrupted)"; exit 130' INT TERM

# run_step MODE NAME COMMAND...: runs COMMAND (a function of this script) with errexit, records
# its result and times. MODE "stop" ends the run on failure; "continue" records it and goes on.
run_step() {
  local mode=$1 name=$2 begin rc
  shift 2
  printf '\n== %s\n' "$name"
  current_step=$name
  begin=$SECONDS
  step_begins+=($((begin - run_began)))
  : >"$note_file"
  set +e
  # Its processor time is measured within its own subshell: the end-to-end legs, children of
  # this shell too, may end during a step, and their time is theirs.
  (
    trap 'own_cpu >"$cpu_file"' EXIT
    ((lowered == 0)) || renice -n 10 -p "$BASHPID" >/dev/null
    set -e
    "$@"
  )
  rc=$?
  set -e
  step_names+=("$name")
  step_walls+=($((SECONDS - begin)))
  step_cpus+=($(($(cat "$cpu_file") / 100)))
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

# 1 while the end-to-end legs run: the other steps then run at a lower priority (nice 10).
lowered=0

# The end-to-end suite, with the x86_64 programs and with the i686 ones under the 32-bit Wine
# (emulated here; tests/e2e/README.md). Each leg's programs come out of its release archive.
# e2e_leg PRESET runs in the background: its output goes to build/e2e-PRESET.out, and its result
# ("EXIT-STATUS BEGAN ENDED CPU", seconds of the run, CPU in 1/100 s) to $background/PRESET.
e2e_leg() {
  local preset=$1 log=build/e2e-$1.out began=$((SECONDS - run_began)) rc=0 suite me=$BASHPID
  E2E_DIR="build/e2e-$preset" tests/e2e/run.sh "build/$preset/bin" build/native/bin \
    "build/$preset/package/$(awk '$2 ~ /\.zip$/ { print $2 }' "build/$preset/package/SHA256SUMS")" \
    >"$log" 2>&1 </dev/null &
  suite=$!
  # Ended early (a failed step ends the run): the suite tears its Wine machine down on TERM.
  trap 'kill -TERM "$suite" 2>/dev/null' TERM
  wait "$suite" || rc=$?
  while kill -0 "$suite" 2>/dev/null; do wait "$suite" || rc=$?; done
  printf '%d %d %d %d\n' "$rc" "$began" "$((SECONDS - run_began))" \
    "$(own_cpu "$me")" >"$background/$preset"
}

# Starts both legs in the background, side by side, holding E2E_LOCK when it is given.
start_e2e() {
  local lock=${E2E_LOCK:-}
  printf '\n== end-to-end legs win64 and win32 start in the background (output in build/e2e-*.out, shown at the end)\n'
  (
    legs=()
    trap 'kill -TERM "${legs[@]}" 2>/dev/null; wait' TERM
    if [ -n "$lock" ]; then
      exec {lock_fd}>"$lock"
      flock "$lock_fd"
    fi
    e2e_leg win64 &
    legs+=($!)
    e2e_leg win32 &
    legs+=($!)
    wait
  ) &
  background_pid=$!
  lowered=1
}

# Ends the legs if they still run (a step failed, or the run was interrupted).
stop_background() {
  [ -n "$background_pid" ] || return 0
  if kill -0 "$background_pid" 2>/dev/null; then
    echo "ending the end-to-end legs" >&2
    kill -TERM "$background_pid" 2>/dev/null || true
  fi
  wait "$background_pid" 2>/dev/null || true
  background_pid=""
}

# Waits for the legs, shows each one's output and records it as a step of the table.
finish_e2e() {
  local preset name rc began ended cpu counts
  printf '\n== waiting for the end-to-end legs\n'
  wait "$background_pid" || true
  background_pid=""
  lowered=0
  for preset in win64 win32; do
    name="end-to-end, $preset release archive *"
    printf '\n== %s (its output)\n' "${name% \*}"
    cat "build/e2e-$preset.out" 2>/dev/null || true
    rc=1 began=0 ended=0 cpu=0
    [ ! -f "$background/$preset" ] || read -r rc began ended cpu <"$background/$preset"
    counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "build/e2e-$preset.out" | tail -n 1 || true)
    step_names+=("$name")
    step_begins+=("$began")
    step_walls+=($((ended - began)))
    step_cpus+=($((cpu / 100)))
    step_notes+=("${counts:-no result}; see build/e2e-$preset.out")
    if ((rc == 0)); then
      step_results+=(ok)
    else
      step_results+=(FAILED)
      failed_steps+=("$name (exit $rc)")
    fi
  done
}

run_step stop "dependencies" step_dependencies
run_step continue "shellcheck" step_shellcheck
run_step continue "clang-format" step_format

# Every configuration is built whole: warnings are errors, and some show only with one compiler or
# with optimisation. What the end-to-end legs need comes first, so that they run beside the rest.
run_step stop "Windows x86_64 build and release archive" build win64 --target package
run_step stop "Windows i686 build and release archive" build win32 --target package
# The programs of both archives import only what their floors have (scripts/allowed-imports.txt).
run_step continue "imports and headers hold the floors" bash scripts/check-imports.sh
run_step stop "native build: the end-to-end legs' programs" build native \
  --target Dovetrim make_icons
start_e2e
run_step stop "native build (ASan, UBSan)" build native
run_step stop "native tests" ctest --preset native -j "$jobs"
# ThreadSanitizer's build makes only the test programs that start threads, the optimised one the
# programs and the benchmarks, the fuzzing one the fuzz targets (CMakePresets.json).
run_step stop "native build (TSan): threaded tests" build native-tsan
run_step stop "native tests (TSan): threaded tests" ctest --preset native-tsan -j "$jobs"
run_step stop "Linux optimised build (programs, benchmarks)" build release
run_step stop "the release archive and package are reproducible" bash scripts/reproducible.sh win64 build/win64
run_step stop "the release's signatures" bash scripts/signing.sh win64
run_step stop "fuzzing build" build fuzz
run_step stop "fuzzing (bounded)" bash tests/fuzz/run.sh build/fuzz/bin
finish_e2e

((${#failed_steps[@]} == 0)) || exit 1
