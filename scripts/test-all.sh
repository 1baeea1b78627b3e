#!/usr/bin/env bash
# Builds and tests every variant: release, AddressSanitizer + UndefinedBehaviorSanitizer,
# ThreadSanitizer, a clang build that checks the lock annotations and enumeration loads, 32-bit
# ARM under qemu-arm, and a short run of every fuzz target.
# Fails when any variant fails. Usage: scripts/test-all.sh [variant...]
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${HARLOW_JOBS:-$(nproc)}
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(release asan tsan annotated armhf fuzz)

configure() {  # configure DIR ARGS...
  local dir=$1; shift
  # Every variant is a test build: thread-affinity checks on.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARLOW_THREAD_CHECKS=ON "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

run_variant() {
  local v=$1 dir=build/$1
  mkdir -p build
  echo "=== $v"
  case $v in
    release) configure "$dir" -DCMAKE_BUILD_TYPE=Release ;;
    asan) configure "$dir" -DHARLOW_SANITIZE=address -DHARLOW_BUILD_BENCH=OFF ;;
    tsan) configure "$dir" -DHARLOW_SANITIZE=thread -DHARLOW_BUILD_BENCH=OFF ;;
    # clang with -Wthread-safety and its beta lock-order checks as errors on the product code;
    # the tests run on it too, with the probes that a broken lock order fails to compile, and
    # with clang's check that no enumeration is loaded from a word outside its values.
    annotated) CC=clang CXX=clang++ configure "$dir" -DHARLOW_THREAD_SAFETY=ON \
                 -DHARLOW_SANITIZE=enum -DHARLOW_BUILD_BENCH=OFF ;;
    armhf) configure "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DHARLOW_WITH_LIBAV=OFF \
             -DHARLOW_BUILD_BENCH=OFF ;;
    # The README's fuzz build, as it stands there.
    fuzz) CC=clang CXX=clang++ configure "$dir" -DHARLOW_BUILD_FUZZ=ON -DHARLOW_SANITIZE=address ;;
    *) echo "unknown variant $v"; return 1 ;;
  esac || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  local env=()
  [ "$v" = tsan ] && env=(TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1")
  [ "$v" = asan ] && env=(ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
                          UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
  env "${env[@]}" ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error || return 1
  # The fuzz build's tests replay the seeds; then every target fuzzes for a short time.
  if [ "$v" = fuzz ]; then
    scripts/run-fuzz.sh "$dir" || return 1
  fi
}

failed=()
for v in "${variants[@]}"; do
  start=$SECONDS
  if run_variant "$v"; then
    echo "=== $v passed in $((SECONDS - start)) s"
  else
    echo "=== $v FAILED after $((SECONDS - start)) s"
    failed+=("$v")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "variants failed: ${failed[*]}"
  exit 1
fi
echo "all variants passed: ${variants[*]}"
