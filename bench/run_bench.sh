#!/usr/bin/env bash
# Benchmark of psxpack: two generated discs packed at levels 1, 6 and 9 on
# one thread and on all threads, in one run.
#
#   bench/run_bench.sh [-s SIZE_MIB] [-r RUNS] [-t THREADS] [-b BUILD_DIR] [-C] [-P] [-F]
#
#   -s  size of each disc image in MiB, 1 to 700 (default 100)
#   -r  runs per measurement, at least 3; the median is reported (default 3)
#   -t  thread count of the many-thread runs (default: PSXPACK_THREADS
#       unset, i.e. all hardware threads)
#   -b  build directory holding psxpack, psxpack-inspect,
#       tests/psxpack-mksample, bench/psxpack-cdgen and
#       bench/psxpack-blockbench (default: build)
#   -C  the CHD part alone
#   -P  the PBP part alone
#   -F  the durable-write part alone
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
#
# The CHD part (needs chdman, Debian package mame-tools; skipped without
# it): each disc becomes a game-like CD of a data track (70 %) and five
# audio tracks with two-second pregaps, made a CHD by chdman createcd with
# its default codecs. At level 9 it times, the runs alternating: what
# users do without CHD input (chdman extractcd of both discs, then
# psxpack on the .cue files) against psxpack on the .chd files; psxpack
# on the .chd files against psxpack on the extracted .cue files (both
# give the same container); psxpack on the .chd files on one thread and
# on all. Last, the peak resident memory of psxpack on CHDs of hunk sizes
# from 2 frames to the largest that chdman takes.
#
# The PBP part: each disc packed alone (psxpack --single, level 9) into a
# one-disc container, as users hold their games. At level 9 it times, the
# runs alternating: psxpack on the two containers' discs (GAME.PBP) against
# psxpack on their extracted cue sheets (psxpack-inspect extract, made
# once; both give the same container), and against extracting both and
# then packing the sheets, what users do without this input; with the
# peak resident memory of psxpack on the containers.
#
# The durable-write part: psxpack on all threads at levels 1 and 9 as it
# runs (its output handed to the disk while it is written, then flushed
# before the rename), with the flush before the rename alone, and without
# any flush (PSXPACK_BENCH_FLUSH=early, =final, =none), the three
# alternating, each after a sync so that none inherits another's unwritten
# bytes.
set -euo pipefail

size=100
runs=3
threads=""
build="build"
chd_only=""
pbp_only=""
flush_only=""
while getopts "s:r:t:b:CPFh" opt; do
  case "$opt" in
    s) size="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    t) threads="$OPTARG" ;;
    b) build="$OPTARG" ;;
    C) chd_only=yes ;;
    P) pbp_only=yes ;;
    F) flush_only=yes ;;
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
inspect="$build/psxpack-inspect"
for tool in "$psxpack" "$inspect" "$mksample" "$cdgen" "$blockbench"; do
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
fastest() { printf '%s\n' "$@" | sort -g | head -n 1; }

# psxpack on two discs (paths from out/) at one level, in out/; the timed
# run's CPU seconds are left in $work/cpu.txt.
pack_discs() {  # level, disc 1, disc 2, then the env command
  local level="$1" one="$2" two="$3"
  shift 3
  rm -f out/EBOOT.PBP
  (cd out && timed "$@" SOURCE_DATE_EPOCH=1 "$psxpack" "Bench" "Bench (Disc 1)" "Bench (Disc 2)" \
    SLUS00001 SLUS00001 SLUS00002 "$level" "$level" "$one" "$two")
}
pack() {  # level, then the env command
  local level="$1"
  shift
  pack_discs "$level" ../disc1.bin ../disc2.bin "$@"
}

chd_part() {
  echo
  if ! command -v chdman >/dev/null; then
    echo "CHD part skipped: chdman not found (Debian package mame-tools)"
    return 0
  fi
  local d t hs
  # A disc: the generator's data sectors, then five audio tracks, each in
  # its own file behind 150 sectors of silence (its stored pregap).
  local data_sectors=$((size * 7 * 1048576 / 10 / 2352))
  local audio_sectors=$(((size * 1048576 / 2352 - data_sectors) / 5))
  local audio_mib=$(((audio_sectors * 2352 + 1048575) / 1048576))
  for d in 1 2; do
    "$cdgen" "chd$d.bin" "$size" "$d" 2>/dev/null
    truncate -s $((data_sectors * 2352)) "chd$d.bin"
    printf 'FILE "chd%s.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' "$d" >"chd$d.cue"
    for t in 2 3 4 5 6; do
      head -c $((150 * 2352)) /dev/zero >"chd$d-$t.bin"
      "$cdgen" --audio "chd$d-$t.raw" "$audio_mib" $((10 * d + t)) 2>/dev/null
      head -c $(((audio_sectors - 150) * 2352)) "chd$d-$t.raw" >>"chd$d-$t.bin"
      rm "chd$d-$t.raw"
      printf 'FILE "chd%s-%s.bin" BINARY\n  TRACK %02d AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n' \
        "$d" "$t" "$t" >>"chd$d.cue"
    done
    chdman createcd -i "chd$d.cue" -o "disc$d.chd" >/dev/null 2>&1 || { echo "chdman createcd failed" >&2; exit 1; }
    rm -f "chd$d.bin" chd"$d"-*.bin
  done
  local chd_bytes=$(($(stat -c %s disc1.chd) + $(stat -c %s disc2.chd)))
  local disc_bytes=$(((data_sectors + 5 * audio_sectors) * 2352))  # each

  # What users do without CHD input: extract both, then pack the sheets.
  extract_then_pack() {
    rm -f out/EBOOT.PBP out/x1.* out/x2.*
    (cd out && timed sh -c 'chdman extractcd -i ../disc1.chd -o x1.cue -ob x1.bin >/dev/null 2>&1 &&
                             chdman extractcd -i ../disc2.chd -o x2.cue -ob x2.bin >/dev/null 2>&1 &&
                             "$@"' sh "${many_env[@]}" SOURCE_DATE_EPOCH=1 "$psxpack" "Bench" "Bench (Disc 1)" \
      "Bench (Disc 2)" SLUS00001 SLUS00001 SLUS00002 9 9 x1.cue x2.cue)
  }

  echo "CHD input: 2 discs of $disc_bytes bytes (a data track and 5 audio tracks each), level 9,"
  awk -v c="$chd_bytes" -v d="$disc_bytes" 'BEGIN { printf "made by chdman createcd with its default codecs and hunks: %.1f %% of the bin/cue\n", 50 * c / d }'
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  local chain=() from_cue=() from_chd=() extract_cpu=0
  for ((r = 0; r < runs; r++)); do
    t=$(extract_then_pack) || exit 1
    chain+=("$t")
    t=$(pack_discs 9 x1.cue x2.cue "${many_env[@]}") || exit 1
    from_cue+=("$t")
    mv out/EBOOT.PBP out/from-cue.PBP
    t=$(pack_discs 9 ../disc1.chd ../disc2.chd "${many_env[@]}") || exit 1
    from_chd+=("$t")
  done
  local same=yes
  cmp -s out/from-cue.PBP out/EBOOT.PBP || same=NO
  local extract_start extract_end
  extract_start=$EPOCHREALTIME
  /usr/bin/time -f "%U %S" -o "$work/cpu.txt" chdman extractcd -f -i disc1.chd -o out/x1.cue -ob out/x1.bin >/dev/null 2>&1
  extract_end=$EPOCHREALTIME
  rm -f out/x1.* out/x2.* out/from-cue.PBP
  local m_chain m_cue m_chd
  m_chain=$(median "${chain[@]}")
  m_cue=$(median "${from_cue[@]}")
  m_chd=$(median "${from_chd[@]}")
  printf '%-12s | %14s | %14s | %11s | %13s | %13s\n' threads "extract+pack s" "pack .cue s" "pack .chd s" \
    "(a) goal" "(b) goal"
  printf '%s\n' "-------------|----------------|----------------|-------------|---------------|--------------"
  awk -v l="$many_label" -v a="$m_chain" -v b="$m_cue" -v c="$m_chd" \
    'BEGIN { printf "%-12s | %14.3f | %14.3f | %11.3f | %6.2fx %-6s | %6.2fx %-6s\n", l, a, b, c,
             a / c, (a / c >= 3 ? ">=3" : "MISSED"), c / b, (c / b <= 1.5 ? "<=1.5" : "MISSED") }'
  awk -v s="$(cut -d' ' -f1 "$work/cpu.txt")" -v y="$(cut -d' ' -f2 "$work/cpu.txt")" -v a="$extract_start" \
    -v b="$extract_end" -v n="$disc_bytes" \
    'BEGIN { printf "(a) extract+pack against pack .chd; (b) pack .chd against pack .cue; same container: '"$same"'\n"
             printf "chdman extractcd of one disc: %.2f s, %.2f CPU-s, %.0f MB/s\n", b - a, s + y, n / (b - a) / 1e6 }'

  echo
  local one=() many=()
  for ((r = 0; r < runs; r++)); do
    t=$(pack_discs 9 ../disc1.chd ../disc2.chd env PSXPACK_THREADS=1) || exit 1
    one+=("$t")
    t=$(pack_discs 9 ../disc1.chd ../disc2.chd "${many_env[@]}") || exit 1
    many+=("$t")
  done
  printf '%-12s | %12s | %12s | %10s\n' "pack .chd" "1 thread s" "$many_label threads s" "(c) goal"
  printf '%s\n' "-------------|--------------|--------------|-----------"
  awk -v a="$(median "${one[@]}")" -v b="$(median "${many[@]}")" \
    'BEGIN { printf "%-12s | %12.3f | %12.3f | %5.2fx %s\n", "level 9", a, b, a / b, (a / b >= 8 ? ">=8" : "MISSED") }'

  # (d) Memory per hunk size, on all threads, up to the largest hunks
  # chdman takes (428 frames); a CHD that chdman cannot read back is left
  # out (0.251 writes some files of few hunks with a wrong map CRC), and
  # one that psxpack refuses is said so.
  echo
  chdman extractcd -i disc1.chd -o mem1.cue -ob mem1.bin >/dev/null 2>&1
  chdman extractcd -i disc2.chd -o mem2.cue -ob mem2.bin >/dev/null 2>&1
  printf '%-12s | %10s | %10s | %12s | %10s\n' "hunk bytes" frames "pack s" "peak RSS MiB" "(d) goal"
  printf '%s\n' "-------------|------------|------------|--------------|-----------"
  for hs in 4896 19584 73440 335376 523872 1047744; do
    local readable=yes
    for d in 1 2; do
      chdman createcd -f -i "mem$d.cue" -o "mem$d.chd" -hs "$hs" >/dev/null 2>&1 ||
        { echo "chdman createcd -hs $hs failed" >&2; exit 1; }
      chdman verify -i "mem$d.chd" >/dev/null 2>&1 || readable=""
    done
    if [[ -z "$readable" ]]; then
      printf '%-12s | %10d | chdman cannot read this CHD back\n' "$hs" $((hs / 2448))
      continue
    fi
    if ! (cd out && SOURCE_DATE_EPOCH=1 "$psxpack" "Bench" "Bench (Disc 1)" "Bench (Disc 2)" SLUS00001 SLUS00001 \
            SLUS00002 9 9 ../mem1.chd ../mem2.chd >"$work/run.out" 2>/dev/null); then
      printf '%-12s | %10d | psxpack refuses it: %s\n' "$hs" $((hs / 2448)) "$(tail -n 1 "$work/run.out")"
      continue
    fi
    local times=() rss=0 k
    for ((r = 0; r < runs; r++)); do
      t=$(pack_discs 9 ../mem1.chd ../mem2.chd "${many_env[@]}") || exit 1
      times+=("$t")
      k=$(tail -n 1 "$work/time.txt")
      ((k > rss)) && rss=$k
    done
    awk -v h="$hs" -v t="$(median "${times[@]}")" -v k="$rss" \
      'BEGIN { printf "%-12s | %10d | %10.3f | %12.1f | %s\n", h, h / 2448, t, k / 1024, (k < 131072 ? "<128 MiB" : "MISSED") }'
  done
  rm -f mem1.* mem2.*
}

flush_part() {
  echo
  echo "durable write: the output handed to the disk while written (as psxpack runs) against"
  echo "the flush before the rename alone, and against no flush; $many_label threads"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "(medians, and in brackets the fastest runs, the least disturbed by other work)"
  printf '%-5s | %17s | %17s | %17s | %15s | %15s | %8s | %s\n' level "early s" "final s" "none s" \
    "early / none" "final / none" "goal" "same bytes"
  printf '%s\n' "------|-------------------|-------------------|-------------------|-----------------|-----------------|----------|-----------"
  local level mode t
  for level in 1 9; do
    local early=() final=() none=()
    for ((r = 0; r < runs; r++)); do
      for mode in early final none; do
        rm -f out/EBOOT.PBP
        sync
        if [[ "$mode" == early ]]; then
          t=$(pack "$level" "${many_env[@]}" PSXPACK_BENCH_FLUSH=early) || exit 1
          early+=("$t")
        elif [[ "$mode" == final ]]; then
          t=$(pack "$level" "${many_env[@]}" PSXPACK_BENCH_FLUSH=final) || exit 1
          final+=("$t")
        else
          t=$(pack "$level" "${many_env[@]}" PSXPACK_BENCH_FLUSH=none) || exit 1
          none+=("$t")
        fi
        mv out/EBOOT.PBP "out/$mode.PBP"
      done
    done
    local same=yes
    cmp -s out/early.PBP out/final.PBP && cmp -s out/early.PBP out/none.PBP || same=NO
    awk -v l="$level" -v a="$(median "${early[@]}")" -v b="$(median "${final[@]}")" -v c="$(median "${none[@]}")" \
      -v fa="$(fastest "${early[@]}")" -v fb="$(fastest "${final[@]}")" -v fc="$(fastest "${none[@]}")" -v s="$same" \
      'BEGIN { printf "%-5s | %7.3f (%7.3f) | %7.3f (%7.3f) | %7.3f (%7.3f) | %5.3fx (%5.3fx) | %5.3fx (%5.3fx) | %-8s | %s\n",
               l, a, fa, b, fb, c, fc, a / c, fa / fc, b / c, fb / fc, (a / c <= 1.05 ? "<=1.05" : "MISSED"), s }'
  done
  rm -f out/early.PBP out/final.PBP out/none.PBP
  # What the flush before the rename waits, which the load of the machine
  # hardly moves: one more run each, its fsync timed by strace (Debian
  # package strace; left out without it).
  if command -v strace >/dev/null; then
    local waits=()
    for mode in early final; do
      rm -f out/EBOOT.PBP
      sync
      (cd out && strace -f --seccomp-bpf -T -e trace=fsync -o "$work/strace.txt" "${many_env[@]}" \
        PSXPACK_BENCH_FLUSH="$mode" SOURCE_DATE_EPOCH=1 "$psxpack" "Bench" "Bench (Disc 1)" "Bench (Disc 2)" \
        SLUS00001 SLUS00001 SLUS00002 1 1 ../disc1.bin ../disc2.bin >/dev/null 2>&1) || exit 1
      waits+=("$(sed -n 's/.*fsync(.*<\([0-9.]*\)>$/\1/p' "$work/strace.txt" | tail -n 1)")
    done
    awk -v a="${waits[0]}" -v b="${waits[1]}" \
      'BEGIN { printf "the flush before the rename waits, level 1: %.3f s handed to the disk while written, %.3f s not\n", a, b }'
    rm -f out/EBOOT.PBP
  fi
}

if [[ -n "$flush_only" ]]; then
  echo "psxpack benchmark, durable-write part: 2 discs x $size MiB, median of $runs runs"
  echo "machine: $(nproc) hardware threads, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  flush_part
  exit 0
fi

pbp_part() {
  echo
  local d t
  for d in 1 2; do
    "$cdgen" "pbp$d.bin" "$size" "$d" 2>/dev/null
    (cd out && SOURCE_DATE_EPOCH=1 "$psxpack" --single "Bench (Disc $d)" SLUS0000$d 9 "../pbp$d.bin" >/dev/null 2>&1) ||
      { echo "psxpack --single failed" >&2; exit 1; }
    mv out/EBOOT.PBP "Bench (Disc $d).pbp"
    rm "pbp$d.bin"
    "$inspect" extract "Bench (Disc $d).pbp" "x$d" >/dev/null
  done
  local pbp_bytes=$(($(stat -c %s "Bench (Disc 1).pbp") + $(stat -c %s "Bench (Disc 2).pbp")))
  extract_then_pack() {
    rm -rf out/EBOOT.PBP out/y1 out/y2
    (cd out && timed sh -c '"$0" extract "../Bench (Disc 1).pbp" y1 >/dev/null &&
                             "$0" extract "../Bench (Disc 2).pbp" y2 >/dev/null && "$@"' "$inspect" \
      "${many_env[@]}" SOURCE_DATE_EPOCH=1 "$psxpack" "Bench" "Bench (Disc 1)" "Bench (Disc 2)" \
      SLUS00001 SLUS00001 SLUS00002 9 9 y1/disc1.cue y2/disc1.cue)
  }
  echo "PBP input: 2 one-disc containers of $size MiB discs (generated, seeds 1 and 2), $pbp_bytes bytes, level 9"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  local chain=() from_cue=() from_pbp=() rss=0 k
  for ((r = 0; r < runs; r++)); do
    t=$(extract_then_pack) || exit 1
    chain+=("$t")
    t=$(pack_discs 9 ../x1/disc1.cue ../x2/disc1.cue "${many_env[@]}") || exit 1
    from_cue+=("$t")
    mv out/EBOOT.PBP out/from-cue.PBP
    t=$(pack_discs 9 "../Bench (Disc 1).pbp" "../Bench (Disc 2).pbp" "${many_env[@]}") || exit 1
    from_pbp+=("$t")
    k=$(tail -n 1 "$work/time.txt")
    ((k > rss)) && rss=$k
  done
  local same=yes
  cmp -s out/from-cue.PBP out/EBOOT.PBP || same=NO
  rm -rf out/from-cue.PBP out/y1 out/y2 x1 x2 "Bench (Disc 1).pbp" "Bench (Disc 2).pbp"
  printf '%-12s | %14s | %12s | %12s | %12s | %12s | %12s\n' threads "extract+pack s" "pack .cue s" "pack .pbp s" \
    "(e) goal" "(f) goal" "peak RSS MiB"
  printf '%s\n' "-------------|----------------|--------------|--------------|--------------|--------------|-------------"
  awk -v l="$many_label" -v a="$(median "${chain[@]}")" -v b="$(median "${from_cue[@]}")" \
    -v c="$(median "${from_pbp[@]}")" -v k="$rss" \
    'BEGIN { printf "%-12s | %14.3f | %12.3f | %12.3f | %5.2fx %-6s | %5.2fx %-6s | %5.1f %s\n", l, a, b, c,
             c / b, (c / b <= 1.3 ? "<=1.3" : "MISSED"), a / c, (a / c >= 1.1 ? ">=1.1" : "MISSED"),
             k / 1024, (k < 65536 ? "<64" : "MISSED") }'
  echo "(e) pack .pbp against pack .cue; (f) extract+pack against pack .pbp; same container: $same"
}

if [[ -n "$pbp_only" ]]; then
  echo "psxpack benchmark, PBP part: median of $runs runs"
  echo "machine: $(nproc) hardware threads, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  pbp_part
  exit 0
fi

if [[ -n "$chd_only" ]]; then
  echo "psxpack benchmark, CHD part: median of $runs runs"
  echo "machine: $(nproc) hardware threads, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  chd_part
  exit 0
fi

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
printf '%-9s | %12s | %12s | %10s | %15s\n' threads "one image s" "cue sheet s" cue/image "differing bytes"
printf '%s\n' "----------|--------------|--------------|------------|----------------"
for setting in 1 many; do
  run_env=(env PSXPACK_THREADS=1)
  label=1
  [[ "$setting" == many ]] && run_env=("${many_env[@]}") && label=$many_label
  bin=() cue=()
  for ((r = 0; r < runs; r++)); do
    t=$(pack_discs 1 ../disc1.bin ../disc2.bin "${run_env[@]}") || exit 1
    bin+=("$t")
    mv out/EBOOT.PBP out/from-bin.PBP
    t=$(pack_discs 1 ../disc1.cue ../disc2.cue "${run_env[@]}") || exit 1
    cue+=("$t")
  done
  differing=$({ cmp -l out/from-bin.PBP out/EBOOT.PBP || true; } | wc -l)
  awk -v l="$label" -v a="$(median "${bin[@]}")" -v b="$(median "${cue[@]}")" -v d="$differing" \
    'BEGIN { printf "%-9s | %12.3f | %12.3f | %9.3fx | %15d\n", l, a, b, b / a, d }'
done

flush_part
chd_part
pbp_part
