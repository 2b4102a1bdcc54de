# shellcheck shell=bash
# The floor section of bench/run (--floor DIR), sourced by it: netsift beside
# `floor`, a program that does netsift's four jobs (plain, -u, -s -u, -s) on
# the easiest input (one dotted quad a line) as fast as this machine allows,
# on the inputs of DIR/make_inputs.py.
#
# Uses bench/run's DIR, BUILD, N (netsift, quoted), OUT, RUNS,
# ONE_CORE_RUNS, ONE_CORE, QUICK, COMMIT and its helpers die, note, q, warm,
# bytesOf and digestOf. Writes floor.tsv, floor.md (the table) and
# floor-howfast.md (the README's short form) into DIR; with a printed reason
# and no tables when the section cannot run here.

FLOOR_JOBS=("plain" "-u" "-s -u" "-s")
FLOOR_MODES=(plain u su s)

# floorSkipReason FLOORDIR -> why the section cannot run here, or nothing.
floorSkipReason() {
  if ! grep -qw avx2 /proc/cpuinfo; then
    echo "this CPU has no AVX2 (none in /proc/cpuinfo), which the floor needs"
  elif [[ ! -x $1/floor ]]; then
    echo "$1 holds no floor program"
  elif [[ ! -f $1/make_inputs.py ]]; then
    echo "$1 holds no make_inputs.py"
  elif ! command -v python3 >/dev/null; then
    echo "python3, which make_inputs.py needs, is missing"
  fi
}

# floorInputs FLOORDIR -> the inputs' paths, one a line. Made once into a
# folder of DIR named by make_inputs.py's digest (a changed generator makes
# new ones) and kept; made in a folder of its own first, so that a run
# stopped halfway leaves no partial inputs behind to be taken as whole.
floorInputs() {
  local home tmp p name
  home=$DIR/floor-inputs-$(sha256sum <"$1/make_inputs.py" | cut -c1-12)
  if [[ ! -s $home/inputs.list ]]; then
    echo "   generating the floor's inputs in $home" >&2
    tmp=$(mktemp -d "$home.partial.XXXXXX") || die "mktemp in $DIR"
    python3 "$1/make_inputs.py" "$tmp" >"$tmp/made.txt" || die "make_inputs.py $tmp"
    while read -r p; do
      [[ $p == "$tmp"/* && -s $p ]] || die "make_inputs.py printed $p, not an input it made in $tmp"
      basename "$p"
    done <"$tmp/made.txt" >"$tmp/inputs.list"
    [[ -s $tmp/inputs.list ]] || die "make_inputs.py made no input in $tmp"
    rm -f "$tmp/made.txt"
    # Another run may have made them meanwhile: either set is good.
    mv -T "$tmp" "$home" 2>/dev/null || rm -rf "$tmp"
  fi
  while read -r name; do
    [[ -s $home/$name ]] || die "$home/$name is missing or empty; remove $home to make the inputs again"
    echo "$home/$name"
  done <"$home/inputs.list"
}

# floorAgree LABEL FLOOR-COMMAND NETSIFT-COMMAND -> the entry count. Stops the
# run when the two outputs differ (count and SHA-256).
floorAgree() {
  local want got
  want=$(digestOf "$2")
  got=$(digestOf "$3")
  if [[ $got != "$want" ]]; then
    echo "!! floor, $1: netsift's entries differ from the floor's" >&2
    echo "!!   floor   $want from: $2" >&2
    echo "!!   netsift $got from: $3" >&2
    die "floor, $1: outputs differ"
  fi
  echo "   $1: $want (both)" >&2
  echo "${want%% *}"
}

# floorPair INPUT JOB CPUS SINK RUNS FLOOR-COMMAND NETSIFT-COMMAND: both timed
# in turn by side_by_side (floor netsift, netsift floor, ...), a row of
# floor.tsv: input, job, CPUs, sink, then median and standard deviation of
# the floor and of netsift.
floorPair() {
  local lines row
  lines=$("$BUILD/bench/side_by_side" --runs "$5" --timeout-s 600 -- "$6" "$7") ||
    die "side_by_side failed on: $6 / $7"
  row=$(awk -F'\t' -v pre="$1"$'\t'"$2"$'\t'"$3"$'\t'"$4" '
    NR == 1 { fs = $1; fm = $2; fsd = $4 }
    NR == 2 { ns = $1; nm = $2; nsd = $4 }
    END {
      if (fs != "ok" || ns != "ok") { printf "failed: floor %s, netsift %s\n", fs, ns; exit 1 }
      printf "%s\t%.6f\t%.6f\t%.6f\t%.6f\n", pre, fm, fsd, nm, nsd
    }' <<<"$lines") || die "floor, $1 $2 ($3, $4): $row"
  printf '%s\n' "$row" >>"$FLOOR_TSV"
  awk -F'\t' '{ printf "   %-10s %-6s %-4s %-9s floor %7.3f s  netsift %7.3f s  %5.2fx\n", $1, $2, $3, $4, $5, $7, $7 / $5 }' <<<"$row"
}

# floorInput FLOORDIR FILE: the four jobs on one input, outputs compared
# first, then timed on every CPU and under taskset -c 0, to /dev/null and
# (without --quick) to a file.
floorInput() {
  local bin f name i job mode opts count lines="" distinct="" cpus prefix times sink to
  bin=$(q "$1/floor")
  f=$(q "$2")
  name=$(basename "$2" .txt)
  name=${name#floor_}
  warm "$2"
  for i in "${!FLOOR_JOBS[@]}"; do
    job=${FLOOR_JOBS[i]} mode=${FLOOR_MODES[i]}
    opts=${job#plain}
    count=$(floorAgree "$name $job" "$bin $mode $f" "$N $opts $f") || exit 1
    [[ $job == plain ]] && lines=$count
    [[ $job == "-s -u" ]] && distinct=$count
  done
  printf 'input\t%s\t%s\t%s\t%s\n' "$name" "$(bytesOf "$2")" "$lines" "$distinct" >>"$FLOOR_TSV"
  for cpus in all one; do
    prefix="" times=$RUNS
    [[ $cpus == one ]] && prefix="$ONE_CORE " times=$ONE_CORE_RUNS
    for sink in null file; do
      [[ $sink == file ]] && ((QUICK)) && continue
      to=/dev/null
      [[ $sink == file ]] && to=$(q "$OUT.floor")
      for i in "${!FLOOR_JOBS[@]}"; do
        job=${FLOOR_JOBS[i]} mode=${FLOOR_MODES[i]}
        opts=${job#plain}
        floorPair "$name" "$job" "$cpus" "$sink" "$times" \
          "$prefix$bin $mode $f >$to" "$prefix$N $opts $f >$to"
      done
    done
  done
  rm -f "$OUT.floor"
}

# floorTables FLOORDIR LOAD-AT-START: floor.md and floor-howfast.md from floor.tsv.
floorTables() {
  local machine
  machine=$(machineLine "$2")
  awk -F'\t' -v machine="$machine" -v runs="$RUNS" -v oneRuns="$ONE_CORE_RUNS" -v fileDir="$(dirname "$OUT")" \
    -v howfast="$DIR/floor-howfast.md" "$TABLE_AWK"'
function cost(m, k, j) { return m[k, j] - m[k, "plain"] }
function costRatio(k, j,   fc) { fc = cost(fm, k, j); return fc > 0.001 ? sprintf("%.2f", cost(nm, k, j) / fc) : "" }
$1 == "input" { names[++ni] = $2; bytes[$2] = $3; lines[$2] = $4; distinct[$2] = $5; next }
{
  k = $1 SUBSEP $3 SUBSEP $4
  if (!(k in seen)) { seen[k] = 1; order[++no] = k }
  fm[k, $2] = $5; nm[k, $2] = $7
}
END {
  split("plain|-u|-s -u|-s", jobs, "|")
  cpuText["all"] = "all"; cpuText["one"] = "`taskset -c 0`"
  sinkText["null"] = "/dev/null"; sinkText["file"] = "a file in " fileDir
  printf "Machine: %s.\n", machine
  printf "Times: median of %d runs each (%d under `taskset -c 0`), `floor MODE FILE` and `netsift OPTIONS FILE` in turn (floor first, then netsift first, and so on), both on the same CPUs, the input in the page cache; their outputs were first checked to be the same (count and SHA-256). Set cost: the job'"'"'s time minus plain'"'"'s, each program against its own plain on the same CPUs and output; it is below zero where the job prints fewer lines than plain and writing them costs more than the set, and its ratio is left blank where the floor'"'"'s set cost is under 1 ms.\n\n", runs, oneRuns
  printf "Inputs (`make_inputs.py`, one address a line):"
  for (i = 1; i <= ni; i++)
    printf "%s %s: %s lines, %s distinct, %.0f MB", (i > 1 ? ";" : ""), names[i], commas(lines[names[i]]), commas(distinct[names[i]]), bytes[names[i]] / 1e6
  print ".\n"
  print "| input | CPUs | output | job | floor (s) | netsift (s) | netsift / floor | floor set cost (s) | netsift set cost (s) | netsift / floor set cost |"
  print "|---|---|---|---|---:|---:|---:|---:|---:|---:|"
  for (i = 1; i <= no; i++) {
    split(order[i], p, SUBSEP); k = order[i]
    for (j = 1; j <= 4; j++) {
      job = jobs[j]
      if (!((k, job) in fm)) continue
      set = job != "plain" && ((k, "plain") in fm)
      printf "| %s | %s | %s | `%s` | %.3f | %.3f | %.2f | %s | %s | %s |\n", p[1], cpuText[p[2]], sinkText[p[3]], job,
        fm[k, job], nm[k, job], (fm[k, job] > 0 ? nm[k, job] / fm[k, job] : 0),
        set ? sprintf("%.3f", cost(fm, k, job)) : "", set ? sprintf("%.3f", cost(nm, k, job)) : "", set ? costRatio(k, job) : ""
      if (set && p[3] == "null") {
        widen(p[2], nm[k, job] / fm[k, job])
        if (p[2] == "all" && costRatio(k, job) != "") widen("cost", cost(nm, k, job) / cost(fm, k, job))
      }
    }
  }
  printf "Against `floor` (`../shared/floor`: the same four jobs on the easiest input, one address a line, as fast as this machine allows), by `bench/run --floor` on %s. netsift'"'"'s time on all CPUs, output to /dev/null, and beside it netsift / floor:\n\n", machine > howfast
  print "| input | plain | `-u` | `-s -u` | `-s` |" > howfast
  print "|---|---:|---:|---:|---:|" > howfast
  for (i = 1; i <= ni; i++) {
    n = names[i]; k = n SUBSEP "all" SUBSEP "null"
    row = sprintf("| %s (%s lines, %s distinct) |", n, commas(lines[n]), commas(distinct[n]))
    for (j = 1; j <= 4; j++) {
      job = jobs[j]
      row = row (((k, job) in fm) ? sprintf(" %.3f s (%.1fx) |", nm[k, job], nm[k, job] / fm[k, job]) : " |")
    }
    print row > howfast
  }
  printf "\nThe set jobs take %.1fx to %.1fx the floor'"'"'s time on all CPUs", span["all", "lo"], span["all", "hi"] > howfast
  if (("one", "lo") in span) printf ", %.1fx to %.1fx on one core", span["one", "lo"], span["one", "hi"] > howfast
  if (("cost", "lo") in span) printf "; their set costs (the job minus plain) %.1fx to %.1fx the floor'"'"'s on all CPUs", span["cost", "lo"], span["cost", "hi"] > howfast
  print "; every figure, the set costs and the runs to a file: [docs/benchmarks.md](docs/benchmarks.md#results-against-the-floor)." > howfast
}' "$FLOOR_TSV" >"$DIR/floor.md"
}

# floorSection FLOORDIR: the section, or the reason it was skipped.
floorSection() {
  local reason load list inputs f
  FLOOR_TSV=$DIR/floor.tsv
  rm -f "$FLOOR_TSV" "$DIR/floor.md" "$DIR/floor-howfast.md"
  reason=$(floorSkipReason "$1")
  if [[ -n $reason ]]; then
    note "floor: skipped: $reason"
    return
  fi
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  note "against the floor in $1: the four jobs, median of $RUNS runs in turn ($ONE_CORE_RUNS under taskset -c 0)"
  : >"$FLOOR_TSV"
  list=$(floorInputs "$1") || exit 1
  mapfile -t inputs <<<"$list"
  for f in "${inputs[@]}"; do
    floorInput "$1" "$f"
  done
  grep -q '^input' "$FLOOR_TSV" || die "floor: no input was measured"
  floorTables "$1" "$load"
  note "against the floor (also in $DIR/floor.md)"
  cat "$DIR/floor.md"
}
