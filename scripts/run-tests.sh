#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the normal build, the
# Release build (what users and packagers build, and where the benchmarks are
# measured), short fuzzing runs of the frame parser, the register
# description loader and the configuration file loader, then the whole suite,
# window tests included, under ThreadSanitizer and under AddressSanitizer +
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --preset default -j "$jobs"

# -O3 brings warnings of its own; the presets make them errors.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --preset release -j "$jobs"

# A bounded fuzzing run: device bytes through the ring, parser and decoder,
# from the corpus a long run left in the tree; new inputs go to a scratch
# folder so the run never changes the checked-in corpus.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DVOLTARIS_FUZZ=ON -DVOLTARIS_GUI=OFF -DVOLTARIS_BENCH=OFF >/dev/null
cmake --build build/fuzz --target fuzz_frame_parser fuzz_ard_loader fuzz_config_loader -j "$jobs"
rm -rf build/fuzz/frame-corpus && mkdir -p build/fuzz/frame-corpus
if ! build/fuzz/fuzz/fuzz_frame_parser build/fuzz/frame-corpus fuzz/corpus/frame -runs=6000 -max_len=4096 -seed=1 \
    > build/fuzz/run.log 2>&1; then
  tail -n 40 build/fuzz/run.log
  exit 1
fi
tail -n 1 build/fuzz/run.log
# Register descriptions, from the seeds in the tree; new inputs go to a scratch
# folder so the run never changes the checked-in corpus.
rm -rf build/fuzz/ard-corpus && mkdir -p build/fuzz/ard-corpus
if ! build/fuzz/fuzz/fuzz_ard_loader build/fuzz/ard-corpus fuzz/corpus/ard -runs=3000 -max_len=8192 -seed=1 \
    > build/fuzz/ard.log 2>&1; then
  tail -n 40 build/fuzz/ard.log
  exit 1
fi
tail -n 1 build/fuzz/ard.log
# Configuration files, the same way.
rm -rf build/fuzz/config-corpus && mkdir -p build/fuzz/config-corpus
if ! build/fuzz/fuzz/fuzz_config_loader build/fuzz/config-corpus fuzz/corpus/config -runs=3000 -max_len=8192 -seed=1 \
    > build/fuzz/config.log 2>&1; then
  tail -n 40 build/fuzz/config.log
  exit 1
fi
tail -n 1 build/fuzz/config.log

for preset in tsan asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
