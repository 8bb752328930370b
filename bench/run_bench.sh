#!/usr/bin/env bash
# Benchmark of psxpack: two generated discs packed at levels 1, 6 and 9 on
# one thread and on all threads, in one run.
#
#   bench/run_bench.sh [-s SIZE_MIB] [-r RUNS] [-t THREADS] [-b BUILD_DIR]
#
#   -s  size of each disc image in MiB, 1 to 700 (default 100)
#   -r  runs per measurement, at least 3; the median is reported (default 3)
#   -t  thread count of the many-thread runs (default: PSXPACK_THREADS
#       unset, i.e. all hardware threads)
#   -b  build directory holding psxpack, tests/psxpack-mksample,
#       bench/psxpack-cdgen and bench/psxpack-blockbench (default: build)
#
# Build first: cmake -S . -B build && cmake --build build -j8
#
# The images, the sample BASE.PBP and every output go to a temporary
# directory (under $TMPDIR, else /tmp) that is removed at the end. The one-
# and many-thread runs alternate, so that a change in the machine's load
# meets both. Wall times come from the shell's clock, peak resident memory
# from /usr/bin/time (the largest of the runs). The I/O floor is the time
# dd takes to copy both images into the output directory. Last, the one-
# thread block loop is timed with a stream set up per block against one
# stream reset per block (psxpack-blockbench, a process per pass). Last,
# each disc is cut into eight track files with a cue sheet, and packing
# the cue sheets is timed against packing the same bytes as one image each
# (level 1, where reading weighs most), the runs alternating.
set -euo pipefail

size=100
runs=3
threads=""
build="build"
while getopts "s:r:t:b:h" opt; do
  case "$opt" in
    s) size="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    t) threads="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
  esac
done
[[ "$size" =~ ^[0-9]+$ ]] && ((size >= 1 && size <= 700)) || { echo "size must be 1 to 700 MiB" >&2; exit 2; }
[[ "$runs" =~ ^[0-9]+$ ]] && ((runs >= 3)) || { echo "runs must be at least 3" >&2; exit 2; }
[[ -z "$threads" || "$threads" =~ ^[0-9]+$ ]] || { echo "threads must be a number" >&2; exit 2; }

here="$(cd "$(dirname "$0")/.." && pwd)"
[[ "$build" = /* ]] || build="$here/$build"
psxpack="$build/psxpack"
mksample="$build/tests/psxpack-mksample"
cdgen="$build/bench/psxpack-cdgen"
blockbench="$build/bench/psxpack-blockbench"
for tool in "$psxpack" "$mksample" "$cdgen" "$blockbench"; do
  [[ -x "$tool" ]] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/psxpack-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$mksample" "$work" >/dev/null
rm -f disc1.bin disc2.bin
"$cdgen" disc1.bin "$size" 1 2>/dev/null
"$cdgen" disc2.bin "$size" 2 2>/dev/null
input_bytes=$(($(stat -c %s disc1.bin) + $(stat -c %s disc2.bin)))
mkdir out
mv BASE.PBP out/

many_label="${threads:-$(nproc)}"
many_env=(env -u PSXPACK_THREADS)
[[ -n "$threads" ]] && many_env=(env PSXPACK_THREADS="$threads")

# Prints the wall seconds of one command; its peak RSS (KiB) is left as
# the last line of $work/time.txt.
timed() {
  local start end
  start=$EPOCHREALTIME
  if ! /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >"$work/run.out"; then
    echo "failed: $*" >&2
    cat "$work/run.out" >&2
    exit 1
  fi
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

pack() {  # level, then the env command
  local level="$1"
  shift
  rm -f out/EBOOT.PBP
  (cd out && timed "$@" SOURCE_DATE_EPOCH=1 "$psxpack" "Bench" "Bench (Disc 1)" "Bench (Disc 2)" \
    SLUS00001 SLUS00001 SLUS00002 "$level" "$level" ../disc1.bin ../disc2.bin)
}

copy_times=()
for ((r = 0; r < runs; r++)); do
  rm -f out/copy1 out/copy2
  t=$(timed sh -c 'dd if=disc1.bin of=out/copy1 bs=1M status=none && dd if=disc2.bin of=out/copy2 bs=1M status=none') || exit 1
  copy_times+=("$t")
done
rm -f out/copy1 out/copy2
copy=$(median "${copy_times[@]}")

echo "psxpack benchmark: 2 discs x $size MiB (generated, seeds 1 and 2), median of $runs runs"
echo "machine: $(nproc) hardware threads, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v s="$copy" -v b="$input_bytes" 'BEGIN { printf "I/O floor (dd copy of both images): %.3f s, %.0f MB/s\n\n", s, b / s / 1e6 }'

printf '%-5s | %9s | %9s | %8s | %9s | %9s | %12s | %10s | %8s\n' level "1 thr s" "$many_label thr s" speed-up \
  "1 MB/s" "$many_label MB/s" "peak RSS MiB" compressed "copy s"
printf '%s\n' "------|-----------|-----------|----------|-----------|-----------|--------------|------------|---------"
for level in 1 6 9; do
  one=() many=() rss1=0 rssn=0
  for ((r = 0; r < runs; r++)); do
    t=$(pack "$level" env PSXPACK_THREADS=1) || exit 1
    one+=("$t")
    r1=$(tail -n 1 "$work/time.txt")
    ((r1 > rss1)) && rss1=$r1
    t=$(pack "$level" "${many_env[@]}") || exit 1
    many+=("$t")
    rn=$(tail -n 1 "$work/time.txt")
    ((rn > rssn)) && rssn=$rn
  done
  out_bytes=$(stat -c %s out/EBOOT.PBP)
  m1=$(median "${one[@]}")
  mn=$(median "${many[@]}")
  awk -v l="$level" -v a="$m1" -v b="$mn" -v r1="$rss1" -v rn="$rssn" -v i="$input_bytes" -v o="$out_bytes" -v c="$copy" \
    'BEGIN { printf "%-5s | %9.3f | %9.3f | %7.2fx | %9.1f | %9.1f | %5.1f / %4.1f | %9.1f%% | %8.3f\n",
             l, a, b, a / b, i / a / 1e6, i / b / 1e6, r1 / 1024, rn / 1024, 100 * o / i, c }'
done

echo
echo "the one-thread block loop over disc 1, a process per pass: a stream set up per"
echo "block (deflateInit2/deflateEnd) against one stream reset per block (deflateReset)"
printf '%-5s | %8s | %8s | %10s | %15s | %10s\n' level "init s" "reset s" init/reset "faults/block" "same bytes"
printf '%s\n' "------|----------|----------|------------|-----------------|-----------"
blocks=$((($(stat -c %s disc1.bin) + 37631) / 37632))
for level in 1 6 9; do
  init=() reset=() same=yes
  for ((r = 0; r < runs; r++)); do
    read -r ti ci fi < <("$blockbench" init "$level" disc1.bin out/blocks.bin)
    read -r tr cr fr < <("$blockbench" reset "$level" disc1.bin out/blocks.bin)
    init+=("$ti")
    reset+=("$tr")
    [[ "$ci" == "$cr" ]] || same=NO
  done
  awk -v l="$level" -v a="$(median "${init[@]}")" -v b="$(median "${reset[@]}")" -v fi="$fi" -v fr="$fr" \
    -v n="$blocks" -v s="$same" \
    'BEGIN { printf "%-5s | %8.3f | %8.3f | %9.2fx | %6.1f / %6.1f | %10s\n", l, a, b, a / b, fi / n, fr / n, s }'
done
rm -f out/blocks.bin

echo
echo "a disc as a cue sheet of eight files against the same bytes in one image (level 1;"
echo "both images cut to whole sectors; the containers differ only in their tables of contents)"
sectors=$(($(stat -c %s disc1.bin) / 2352))
part=$((sectors / 8))
for d in 1 2; do
  truncate -s $((sectors * 2352)) "disc$d.bin"
  cue="disc$d.cue"
  : >"$cue"
  for t in 1 2 3 4 5 6 7 8; do
    count=$part
    ((t == 8)) && count=$((sectors - 7 * part))
    name="disc$d (Track $t).bin"
    dd if="disc$d.bin" of="$name" bs=2352 skip=$(((t - 1) * part)) count=$count status=none
    mode=AUDIO
    ((t == 1)) && mode=MODE2/2352
    printf 'FILE "%s" BINARY\n  TRACK %02d %s\n    INDEX 01 00:00:00\n' "$name" "$t" "$mode" >>"$cue"
  done
done
pack_files() {  # image 1, image 2, then the env command
  local one="$1" two="$2"
  shift 2
  rm -f out/EBOOT.PBP
  (cd out && timed "$@" SOURCE_DATE_EPOCH=1 "$psxpack" "Bench" "Bench (Disc 1)" "Bench (Disc 2)" \
    SLUS00001 SLUS00001 SLUS00002 1 1 "../$one" "../$two")
}
printf '%-9s | %12s | %12s | %10s | %15s\n' threads "one image s" "cue sheet s" cue/image "differing bytes"
printf '%s\n' "----------|--------------|--------------|------------|----------------"
for setting in 1 many; do
  run_env=(env PSXPACK_THREADS=1)
  label=1
  [[ "$setting" == many ]] && run_env=("${many_env[@]}") && label=$many_label
  bin=() cue=()
  for ((r = 0; r < runs; r++)); do
    t=$(pack_files disc1.bin disc2.bin "${run_env[@]}") || exit 1
    bin+=("$t")
    mv out/EBOOT.PBP out/from-bin.PBP
    t=$(pack_files disc1.cue disc2.cue "${run_env[@]}") || exit 1
    cue+=("$t")
  done
  differing=$({ cmp -l out/from-bin.PBP out/EBOOT.PBP || true; } | wc -l)
  awk -v l="$label" -v a="$(median "${bin[@]}")" -v b="$(median "${cue[@]}")" -v d="$differing" \
    'BEGIN { printf "%-9s | %12.3f | %12.3f | %9.3fx | %15d\n", l, a, b, b / a, d }'
done
