#!/usr/bin/env bash
# Runs every benchmark of a Release build and writes one table (figure, goal,
# measured, how) to docs/performance.md. Figures from a busy machine say
# little: run it when nothing else runs.
#   bench/perf-report.sh [BUILD_DIR] [OUTPUT]   (default build/release, docs/performance.md)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/release}")
out=${2:-$root/docs/performance.md}
cmake --build "$build" --target bench_receive bench_sample_store bench_registers bench_recording bench_chart \
  voltaris-shot qvkit-sim >/dev/null

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
# Three repetitions each; the table quotes their mean.
for b in bench_receive bench_sample_store bench_registers bench_recording bench_chart; do
  echo "running $b" >&2
  QT_QPA_PLATFORM=offscreen "$build/bench/$b" --benchmark_format=csv --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep '_mean"' >> "$csv"
done

# One column of a benchmark's mean: real_time (3), bytes_per_second (6), items_per_second (7).
col() { awk -F, -v n="\"$1_mean\"" -v c="$2" '$1 == n { print $c }' "$csv"; }
ms() { awk -v t="$(col "$1" 3)" -v u="${2:-}" 'BEGIN { printf "%.2f ms", (u == "us" ? t / 1000 : t) }'; }
us() { awk -v t="$(col "$1" 3)" 'BEGIN { printf "%.1f µs", t }'; }
mbps() { awk -v b="$(col "$1" 6)" 'BEGIN { printf "%.0f MB/s", b / 1e6 }'; }
mps() { awk -v i="$(col "$1" 7)" -v w="$2" 'BEGIN { printf "%.2f M %s/s", i / 1e6, w }'; }

echo "running the window's CPU share (about 75 s)" >&2
measure=$("$root/bench/measure_page_cpu.sh" "$build" Measure | tail -n 1)
visualize=$("$root/bench/measure_page_cpu.sh" "$build" Visualize | tail -n 1)
share() { sed -E 's/.*cpu share ([0-9.]+ %).*peak RSS ([0-9]+ MiB).*/\1 (peak RSS \2)/' <<<"$1"; }

mkdir -p "$(dirname "$out")"
{
  echo "# Performance"
  echo
  echo "Written by \`bench/perf-report.sh\` on $(date -u +%Y-%m-%d), Release build, $(nproc) cores"
  echo "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')). Benchmarks quote the mean of"
  echo "three repetitions; the CPU shares include start-up, so they are upper bounds."
  echo
  echo "| Figure | Goal | Measured | How |"
  echo "|---|---|---|---|"
  echo "| Receive path: ring, frame search and dispatch of ADC frames, 64 KiB reads | ≥ 300 MB/s | $(mbps BM_ReceivePath/158) | \`bench_receive\` BM_ReceivePath/158 |"
  echo "| Receive path, 1 MiB reads | ≥ 300 MB/s | $(mbps BM_ReceivePath/2500) | \`bench_receive\` BM_ReceivePath/2500 |"
  echo "| Storing ADC frames in the sample store | ≥ 50 M samples/s | $(mps BM_StoreMainDataFrame samples) | \`bench_sample_store\` |"
  echo "| Cursor statistics over a full store (1.5 M samples, 8 channels) | ≪ 300 ms (the refill period) | $(ms BM_CursorStatsFullRange) | \`bench_sample_store\` BM_CursorStatsFullRange |"
  echo "| Loading the QVKIT6200 register description | < 1 ms | $(ms BM_LoadArd/0 us) | \`bench_registers\` BM_LoadArd/0 |"
  echo "| Loading the QVKIT6202 register description | < 1 ms | $(ms BM_LoadArd/1 us) | \`bench_registers\` BM_LoadArd/1 |"
  echo "| One run of the QVKIT6200 rule set | < 1 ms | $(us BM_RuleCheck/0) | \`bench_registers\` BM_RuleCheck/0 |"
  echo "| One run of the QVKIT6202 rule set | < 1 ms | $(us BM_RuleCheck/1) | \`bench_registers\` BM_RuleCheck/1 |"
  echo "| Recording: CSV lines formatted | — | $(mps BM_FormatRecordLine lines) | \`bench_recording\` BM_FormatRecordLine |"
  echo "| Recording: CSV lines formatted, written, synced and renamed | ≥ 2 M lines/s | $(mps BM_RecordToFile/500000/real_time lines) | \`bench_recording\` BM_RecordToFile |"
  echo "| Chart refill and repaint, 6 measured + 9 threshold series of 1000 points | < 5 ms | $(ms BM_PlotWidget/measured:6/thresholds:9/real_time) | \`bench_chart\` BM_PlotWidget, offscreen |"
  echo "| The same with 10 measured series | < 5 ms | $(ms BM_PlotWidget/measured:10/thresholds:9/real_time) | \`bench_chart\` BM_PlotWidget |"
  echo "| Visualize page refill from 60,000 stored samples, 6 + 9 series, our pens | < 5 ms | $(ms BM_ChartPage/measured:6/real_time) | \`bench_chart\` BM_ChartPage |"
  echo "| The same with 10 measured series | < 5 ms | $(ms BM_ChartPage/measured:10/real_time) | \`bench_chart\` BM_ChartPage |"
  echo "| Whole window on the Measure page, 12.5 ksps for 30 s, kit in \`qvkit-sim\` on a pty | < 10 % of one core | $(share "$measure") | \`bench/measure_page_cpu.sh BUILD Measure\` (GNU time, Xvfb) |"
  echo "| Whole window on the Visualize page, six channels and three thresholds per chart | < 5 % of one core | $(share "$visualize") | \`bench/measure_page_cpu.sh BUILD Visualize\` |"
} > "$out"
echo "wrote $out" >&2
