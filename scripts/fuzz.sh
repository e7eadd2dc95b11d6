#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 19 in their own tree (build/fuzz, every
# library instrumented) and runs each for SECONDS seconds on its corpus
# build/fuzz/corpus/<target>, seeded from fuzz/seeds/<target>.
#
#   scripts/fuzz.sh SECONDS [TARGET...]     (targets: the names of fuzz/fuzz_<name>.cpp)
#
# Exits non-zero when a target cannot be built or finds a crash, a leak or a time-out; the
# input that did it is kept under build/fuzz/artifacts/<target>/ and the run's output
# under build/fuzz/logs/<target>.log. A crash is replayed with
#   build/fuzz/fuzz/fuzz_<target> build/fuzz/artifacts/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift

bash scripts/install-deps.sh

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in fuzz/fuzz_*.cpp; do
    name=${src#fuzz/fuzz_}
    targets+=("${name%.cpp}")
  done
fi
for t in "${targets[@]}"; do
  [ -f "fuzz/fuzz_$t.cpp" ] || { echo "fuzz: no target $t" >&2; exit 2; }
done

out=$root/build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
echo "== configuring $out"
CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$out" -G Ninja \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DTARVIK_FUZZ=ON -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF \
  -DTARVIK_WEB_DIST="$root/app/ui/assets/testdata/dist" >/dev/null
echo "== building"
cmake --build "$out" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")

export UBSAN_OPTIONS=print_stacktrace=1
for s in llvm-symbolizer-19 llvm-symbolizer; do
  if command -v "$s" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=$(command -v "$s")
    break
  fi
done
failed=()
for t in "${targets[@]}"; do
  corpus=$out/corpus/$t
  artifacts=$out/artifacts/$t
  log=$out/logs/$t.log
  mkdir -p "$corpus" "$artifacts" "$out/logs"
  seeds=()
  [ -d "fuzz/seeds/$t" ] && seeds=("fuzz/seeds/$t")
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=("-dict=fuzz/$t.dict")
  echo "== fuzz_$t for ${seconds} s"
  status=0
  "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "${dict[@]}" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -n 1 || true)
  if [ "$status" -eq 0 ]; then
    echo "   ok: ${runs:-no run count}, corpus $(find "$corpus" -type f | wc -l) inputs"
  else
    echo "   FAILED (exit $status); last lines of $log:"
    tail -n 40 "$log" | sed 's/^/   | /'
    ls -1 "$artifacts" | sed "s|^|   artifact: $artifacts/|"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds} s without a crash"
