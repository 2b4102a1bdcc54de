# shellcheck shell=bash
# The set-tools section of bench/run (--set-tools DIR), sourced by it:
# netsift's set jobs beside what a user would pick instead, on the inputs of
# DIR/make_inputs.py (the floor's, one address a line):
#   -s -u   LC_ALL=C sort -u --parallel=N, and DuckDB's SELECT DISTINCT ... ORDER BY
#   -s      LC_ALL=C sort --parallel=N
#   -u      awk '!s[$0]++' (mawk and gawk, whichever are installed, else awk),
#           and DuckDB's SELECT DISTINCT (in its own order, not first-seen)
# and on the sweep's access-log lines of 2,000,000 different clients, where
# each tool takes the first field (cut -d' ' -f1 | sort, awk's $1, DuckDB's
# split_part). DuckDB comes from npm's @duckdb/node-api, installed at bench
# time into duckdb-node/ of the bench folder (kept, never in the repository)
# and run by bench/duckdb_set.js; without node, npm or the registry its rows
# are left out with the reason printed.
#
# Uses bench/run's DIR, ROOT, BUILD, N (netsift, quoted), OUT, RUNS,
# ONE_CORE_RUNS, ONE_CORE, COMMIT, its helpers die, note, q, warm, bytesOf
# and pooledCorpus, and floorInputs of bench/floor.sh. Writes set-tools.tsv,
# set-tools.md (the table) and set-tools-howfast.md (the README's short
# form) into DIR.

# setToolsDuckdb: sets SET_DUCK to the folder @duckdb/node-api is installed
# in, after installing it there when it is not yet, and SET_DUCK_START to the
# seconds it takes on a 3-line file; or, when DuckDB cannot run here,
# SET_DUCK to nothing and SET_DUCK_SKIP to the reason.
# The version is pinned, so that every run measures the same engine.
SET_DUCK_PACKAGE="@duckdb/node-api@2.0.0-r.1"
setToolsDuckdb() {
  local home=$DIR/duckdb-node probe=$DIR/duckdb-probe.txt t0
  SET_DUCK="" SET_DUCK_SKIP="" SET_DUCK_START=""
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    SET_DUCK_SKIP="node or npm is not installed"
  elif [[ ! -d $home/node_modules/@duckdb/node-api ]] && ! {
    echo "   installing $SET_DUCK_PACKAGE into $home"
    npm install --prefix "$home" --no-save --no-audit --no-fund "$SET_DUCK_PACKAGE" >"$DIR/duckdb-npm.log" 2>&1
  }; then
    SET_DUCK_SKIP="npm install $SET_DUCK_PACKAGE failed (see $DIR/duckdb-npm.log)"
  else
    printf '10.0.0.2\n10.0.0.1\n10.0.0.2\n' >"$probe"
    t0=$(date +%s.%N)
    if node "$ROOT/bench/duckdb_set.js" "$home" sorted "$probe" "$probe.out" 2>"$DIR/duckdb-probe.log" &&
      [[ $(cat "$probe.out") == $'10.0.0.1\n10.0.0.2' ]]; then
      SET_DUCK=$home
      SET_DUCK_START=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    else
      SET_DUCK_SKIP="bench/duckdb_set.js failed on a 3-line file (see $DIR/duckdb-probe.log)"
    fi
    rm -f "$probe" "$probe.out"
  fi
  [[ -z $SET_DUCK_SKIP ]] || echo "   DuckDB rows skipped: $SET_DUCK_SKIP"
}

# setToolsAwks -> the awks to time, one a line.
setToolsAwks() {
  local a found=0
  for a in mawk gawk; do
    command -v "$a" >/dev/null && echo "$a" && found=1
  done
  ((found)) || echo awk
}

# setToolsCheck LABEL NETSIFT-COMMAND TOOL-COMMAND ORDER: both write to
# $OUT.set; stops the run unless the tool's lines are netsift's, in the same
# order (ORDER "exact") or as a set (ORDER "set": both sorted first).
setToolsCheck() {
  local ref=$OUT.ref
  bash -c "$2" || die "command failed: $2"
  mv "$OUT.set" "$ref"
  bash -c "$3" || die "command failed: $3"
  if [[ $4 == set ]]; then
    LC_ALL=C sort "$ref" -o "$ref"
    LC_ALL=C sort "$OUT.set" -o "$OUT.set"
  fi
  if ! cmp -s "$ref" "$OUT.set"; then
    echo "!! set tools, $1: the lines differ from netsift's ($(wc -l <"$OUT.set") against $(wc -l <"$ref"))" >&2
    echo "!!   netsift: $2" >&2
    echo "!!   tool:    $3" >&2
    die "set tools, $1: outputs differ"
  fi
  local how="as a set"
  [[ $4 == exact ]] && how="in the same order"
  echo "   $1: $(wc -l <"$ref") lines, netsift's, $how"
  rm -f "$ref"
}

# setToolsPair INPUT JOB CPUS LABEL RUNS NETSIFT-COMMAND TOOL-COMMAND SHOWN:
# both timed in turn by side_by_side (netsift first, then the tool first,
# ...); a row of set-tools.tsv: input, job, CPUs, label, median and standard
# deviation of netsift and of the tool, and the tool as shown.
setToolsPair() {
  local lines row
  lines=$("$BUILD/bench/side_by_side" --runs "$5" --timeout-s 900 -- "$6" "$7") ||
    die "side_by_side failed on: $6 / $7"
  row=$(awk -F'\t' -v pre="$1"$'\t'"$2"$'\t'"$3"$'\t'"$4" -v shown="$8" '
    NR == 1 { ns = $1; nm = $2; nsd = $4 }
    NR == 2 { ts = $1; tm = $2; tsd = $4 }
    END {
      if (ns != "ok" || ts != "ok") { printf "failed: netsift %s, tool %s\n", ns, ts; exit 1 }
      printf "%s\t%.6f\t%.6f\t%.6f\t%.6f\t%s\n", pre, nm, nsd, tm, tsd, shown
    }' <<<"$lines") || die "set tools, $1 $2 $4 ($3): $row"
  printf '%s\n' "$row" >>"$SET_TSV"
  awk -F'\t' '{ printf "   %-9s %-6s %-4s %-32s netsift %7.3f s  tool %8.3f s  %6.2fx\n", $1, $2, $3, $9, $5, $7, $7 / $5 }' <<<"$row"
}

# setToolsRow LABEL SHOWN JOB COMMAND ORDER: one more row for setToolsInput.
# LABEL names the tool alike on every input (the README's rows), SHOWN is
# what it runs on this one.
setToolsRow() { labels+=("$1") shown+=("$2") jobs+=("$3") cmds+=("$4") orders+=("$5"); }

# setToolsRows SHAPE F TO PAR ALL DUCK AWK...: the rows of one input, whose
# lines are addresses (SHAPE "lines") or access-log lines with the client
# first (SHAPE "access", where each tool takes the first field); with ALL 0
# (one CPU), only sort's.
setToolsRows() {
  local shape=$1 f=$2 to=$3 par=$4 all=$5 duck=$6 js awk
  local field="\$0" print="" cut="" pipe="" src="$f " first="" part=""
  shift 6
  labels=() shown=() jobs=() cmds=() orders=()
  js="node $(q "$ROOT/bench/duckdb_set.js") $(q "$duck")"
  if [[ $shape == access ]]; then
    field="\$1" print=" { print \$1 }" cut="cut -d' ' -f1 | " pipe="cut -d' ' -f1 $f | " src=""
    first=" first-field" part=" split_part(a, ' ', 1)"
  fi
  if ((all)); then
    for awk in "$@"; do
      setToolsRow "$awk '!s[\$0]++'" "$awk '!s[$field]++$print'" -u "$awk '!s[$field]++$print' $f >$to" exact
    done
    [[ -n $duck ]] && setToolsRow "DuckDB SELECT DISTINCT" "DuckDB SELECT DISTINCT$part" -u "$js distinct $f $to$first" set
  fi
  setToolsRow "sort -u --parallel=$par" "${cut}sort -u --parallel=$par" "-s -u" \
    "${pipe}env LC_ALL=C sort -u --parallel=$par $src>$to" exact
  if ((all)) && [[ -n $duck ]]; then
    setToolsRow "DuckDB SELECT DISTINCT ORDER BY" "DuckDB SELECT DISTINCT$part ORDER BY" "-s -u" \
      "$js sorted $f $to$first" exact
  fi
  setToolsRow "sort --parallel=$par" "${cut}sort --parallel=$par" -s \
    "${pipe}env LC_ALL=C sort --parallel=$par $src>$to" exact
}

# setToolsInput FILE NAME SHAPE DUCKDB-HOME AWK...: every tool's output
# checked against netsift's, then each timed beside netsift on every CPU,
# and sort beside it under taskset -c 0 too (the whole command, pipe and all).
setToolsInput() {
  local path=$1 name=$2 shape=$3 duck=$4 f to cpus prefix times par all i tool
  local -a labels shown jobs cmds orders
  shift 4
  f=$(q "$path")
  to=$(q "$OUT.set")
  warm "$path"
  printf 'input\t%s\t%s\t%s\t%s\n' "$name" "$(bytesOf "$path")" "$(wc -l <"$path")" "$shape" >>"$SET_TSV"
  for cpus in all one; do
    times=$RUNS par=$(nproc) all=1
    [[ $cpus == one ]] && times=$ONE_CORE_RUNS par=1 all=0
    setToolsRows "$shape" "$f" "$to" "$par" "$all" "$duck" "$@"
    for i in "${!labels[@]}"; do
      # Checked once, on every CPU: the same command gives the same lines on one.
      ((all)) &&
        setToolsCheck "$name ${jobs[i]} ${shown[i]}" "$N ${jobs[i]} $f >$to" "${cmds[i]}" "${orders[i]}"
      prefix="" tool=${cmds[i]}
      ((all)) || prefix="$ONE_CORE " tool="$ONE_CORE sh -c $(q "$tool")"
      setToolsPair "$name" "${jobs[i]}" "$cpus" "${labels[i]}" "$times" \
        "$prefix$N ${jobs[i]} $f >$to" "$tool" "${shown[i]}"
    done
  done
  rm -f "$OUT.set"
}

# setToolsTables LOAD-AT-START DUCKDB-NOTE (a sentence on DuckDB's rows):
# set-tools.md and set-tools-howfast.md from set-tools.tsv.
setToolsTables() {
  local machine
  machine=$(machineLine "$1")
  awk -F'\t' -v machine="$machine" -v runs="$RUNS" -v oneRuns="$ONE_CORE_RUNS" -v fileDir="$(dirname "$OUT")" \
    -v duckNote="$2" -v howfast="$DIR/set-tools-howfast.md" "$TABLE_AWK"'
BEGIN { accessText = "where each tool takes the line'"'"'s first field, the client: `cut -d'"'"' '"'"' -f1 FILE |` before `sort`, `!s[$1]++ { print $1 }` for awk, `split_part(a, '"'"' '"'"', 1)` for DuckDB" }
function cell(text) { gsub(/\|/, "\\|", text); return text }
function shown(tool) { return tool ~ /^DuckDB/ ? "DuckDB `" substr(tool, 8) "`" : "`" tool "`" }
$1 == "input" { names[++ni] = $2; bytes[$2] = $3; lines[$2] = $4; shape[$2] = $5; next }
{
  row[++no] = $0; k = $2 SUBSEP $3 SUBSEP $4
  if (!(k in seenTool)) { seenTool[k] = 1; tools[++nt] = k }
  nm[$1, k] = $5; tm[$1, k] = $7
  if (!(($1, $2, $3) in ref)) ref[$1, $2, $3] = $5
}
END {
  cpuText["all"] = "all"; cpuText["one"] = "`taskset -c 0`"
  printf "Machine: %s.\n", machine
  printf "Times: median of %d runs each (%d under `taskset -c 0`), netsift and the tool in turn (netsift first, then the tool first, and so on) on the same CPUs, both writing to a file in %s, the input in the page cache; each tool'"'"'s lines were first checked to be netsift'"'"'s, in the same order (`sort`, awk, DuckDB with `ORDER BY`) or as a set (DuckDB'"'"'s `SELECT DISTINCT`, whose order is its own, not the order of first sight).%s\n\n", runs, oneRuns, fileDir, duckNote
  printf "Inputs (`make_inputs.py`, one address a line):"
  for (i = 1; i <= ni; i++) {
    n = names[i]
    if (shape[n] == "access") { accessInput = n; continue }
    printf "%s %s: %s lines, %.0f MB", (i > 1 ? ";" : ""), n, commas(lines[n]), bytes[n] / 1e6
  }
  if (accessInput != "")
    printf "; and %s: %s access-log lines of the sweep (`bench/run`'"'"'s corpus of one client a line, every one different), %.0f MB, %s", accessInput, commas(lines[accessInput]), bytes[accessInput] / 1e6, accessText
  print ".\n"
  print "| input | CPUs | job | tool | tool (s) | netsift (s) | tool / netsift |"
  print "|---|---|---|---|---:|---:|---:|"
  for (i = 1; i <= no; i++) {
    split(row[i], f, "\t")
    printf "| %s | %s | `%s` | %s | %.3f | %.3f | %.2f |\n", f[1], cpuText[f[3]], f[2], cell(shown(f[9])), f[7], f[5], f[7] / f[5]
    widen(f[2] SUBSEP f[3] SUBSEP f[4], f[7] / f[5])
  }
  printf "netsift'"'"'s set jobs beside what a user would pick instead, by `bench/run --set-tools` on the floor'"'"'s inputs (one address a line)%s on %s. Seconds on all CPUs, output to a file, and beside each tool its time / netsift'"'"'s, timed in turn with it:\n\n", (accessInput != "" ? " and on access-log lines" : ""), machine > howfast
  head = "| job, all CPUs |"; rule = "|---|"
  for (i = 1; i <= ni; i++) {
    head = head sprintf(" %s (%s %slines) |", names[i], commas(lines[names[i]]), (shape[names[i]] == "access" ? "log " : ""))
    rule = rule "---:|"
  }
  print head > howfast
  print rule > howfast
  split("-u|-s -u|-s", jobs, "|")
  for (j = 1; j <= 3; j++) {
    line = "| `netsift " jobs[j] "` |"
    for (i = 1; i <= ni; i++) line = line (((names[i], jobs[j], "all") in ref) ? sprintf(" %.3f s |", ref[names[i], jobs[j], "all"]) : " |")
    print line > howfast
    for (t = 1; t <= nt; t++) {
      split(tools[t], p, SUBSEP)
      if (p[1] != jobs[j] || p[2] != "all") continue
      line = "| " shown(p[3]) (p[3] == "DuckDB SELECT DISTINCT" ? " (in its own order)" : "") " |"
      for (i = 1; i <= ni; i++)
        line = line (((names[i], tools[t]) in tm) ? sprintf(" %.3f s (%.1fx) |", tm[names[i], tools[t]], tm[names[i], tools[t]] / nm[names[i], tools[t]]) : " |")
      print line > howfast
    }
  }
  if (accessInput != "") printf "\n%s: the sweep'"'"'s access-log lines, one client each, %s.\n", accessInput, accessText > howfast
  printf "\n" > howfast
  first = "On one CPU (`taskset -c 0`), "; sep = first
  for (t = 1; t <= nt; t++) {
    split(tools[t], p, SUBSEP)
    if (p[2] != "one") continue
    printf "%s%s takes %.1fx to %.1fx the time of `netsift %s`", sep, shown(p[3]), span[tools[t], "lo"], span[tools[t], "hi"], p[1] > howfast
    sep = "; "
  }
  if (sep != first) printf ". " > howfast
  if (duckNote ~ /left out/) printf "%s ", substr(duckNote, 2) > howfast
  print "Every row: [docs/benchmarks.md](docs/benchmarks.md#results-beside-the-tools-a-user-would-pick)." > howfast
}' "$SET_TSV" >"$DIR/set-tools.md"
}

# setToolsSection GENDIR: the section, or the reason it was skipped.
setToolsSection() {
  local load list inputs f name awks duckNote=""
  SET_TSV=$DIR/set-tools.tsv
  rm -f "$SET_TSV" "$DIR/set-tools.md" "$DIR/set-tools-howfast.md"
  if [[ ! -f $1/make_inputs.py ]]; then
    note "set tools: skipped: $1 holds no make_inputs.py"
    return
  elif ! command -v python3 >/dev/null; then
    note "set tools: skipped: python3, which make_inputs.py needs, is missing"
    return
  fi
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  mapfile -t awks < <(setToolsAwks)
  note "set tools: netsift beside sort, ${awks[*]} and DuckDB, median of $RUNS runs in turn ($ONE_CORE_RUNS under taskset -c 0)"
  setToolsDuckdb
  if [[ -n $SET_DUCK ]]; then
    duckNote=" DuckDB runs from \`node\` (\`bench/duckdb_set.js\`): its times include starting node and DuckDB, $SET_DUCK_START s on a 3-line file."
  else
    duckNote=" DuckDB's rows were left out: $SET_DUCK_SKIP."
  fi
  : >"$SET_TSV"
  list=$(floorInputs "$1") || exit 1
  mapfile -t inputs <<<"$list"
  for f in "${inputs[@]}"; do
    name=$(basename "$f" .txt)
    setToolsInput "$f" "${name#floor_}" lines "$SET_DUCK" "${awks[@]}"
  done
  f=$(pooledCorpus 2000000 2000000 clients)
  setToolsInput "$f" access access "$SET_DUCK" "${awks[@]}"
  grep -q '^input' "$SET_TSV" || die "set tools: no input was measured"
  setToolsTables "$load" "$duckNote"
  note "set tools (also in $DIR/set-tools.md)"
  cat "$DIR/set-tools.md"
}
