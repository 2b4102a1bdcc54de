#!/bin/bash
# Checks what a shell's completion for netsift offers, on one table of
# command lines, in a folder holding a few files (one named "-x.log").
# Usage: completion_test.sh bash|zsh|fish SOURCE_DIR
# Exit status 77 means skipped (the shell is not installed).
set -u

shell=$1
sourceDir=$(cd "$2" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd) || exit 1
bashCompletion=/usr/share/bash-completion/bash_completion

if ! command -v "$shell" >/dev/null; then
    echo "SKIP: $shell is not installed"
    exit 77
fi

# line|expected matches, sorted byte-wise, space-separated. Directories are
# listed without their slash, and after "-f=" only the file name counts.
cases=$(cat <<'EOF_CASES'
netsift -|--help -f -h -m -p -r -s -u
netsift --|--help
netsift -u -|--help -f -h -m -p -r -s -u
netsift -s=false -|--help -f -h -m -p -r -s -u
netsift -f |-x.log access.log auth.log logs
netsift -f a|access.log auth.log
netsift -f -|-x.log
netsift --f a|access.log auth.log
netsift -f -u -|--help -f -h -m -p -r -s -u
netsift -f access.log -|--help -f -h -m -p -r -s -u
netsift -f -- -|--help -f -h -m -p -r -s -u
netsift -f -- |-x.log access.log auth.log logs
netsift -f=acc|access.log
netsift -f=a.log -|--help -f -h -m -p -r -s -u
netsift -- -|-x.log
netsift -- |-x.log access.log auth.log logs
netsift -u -- -|-x.log
netsift access.log -|-x.log
netsift auth.log a|access.log auth.log
netsift - -|-x.log
netsift |-x.log access.log auth.log logs
netsift -m au|auth.log
EOF_CASES
)

# Splits LINE as bash does for completion with the default COMP_WORDBREAKS
# ("=" and ":" stand as words of their own) and runs _netsift with the cursor
# at the end. Prints COMPREPLY, one per line.
bashComplete() {
    local line=$1 token
    local -a tokens
    read -ra tokens <<<"$line"
    [[ -z $line || $line == *' ' ]] && tokens+=("")
    COMP_WORDS=()
    for token in "${tokens[@]}"; do
        [[ -z $token ]] && COMP_WORDS+=("")
        while [[ $token =~ ^([=:]+|[^=:]+)(.*)$ ]]; do
            COMP_WORDS+=("${BASH_REMATCH[1]}")
            token=${BASH_REMATCH[2]}
        done
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _netsift netsift "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}"
}

# zsh answers all lines in one session, ahead of the checks.
declare -A zshAnswers
zshComplete() {
    tr ' ' '\n' <<<"${zshAnswers[$1]}"
}
loadZshAnswers() {
    local -a lines answers
    local i
    mapfile -t lines < <(cut -d '|' -f1 <<<"$cases")
    mapfile -t answers < <(printf '%s\n' "${lines[@]}" |
        zsh -f "$here/zsh_complete.zsh" "$sourceDir/completions")
    ((${#answers[@]} == ${#lines[@]})) || { echo "zsh session failed" >&2; return 1; }
    for i in "${!lines[@]}"; do
        zshAnswers[${lines[i]}]=${answers[i]}
    done
}

fishComplete() {
    fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
        "$sourceDir/completions/netsift.fish" "$1" | cut -f1
}

# Runs every case with COMPLETER; NAME labels the failures.
runCases() {
    local completer=$1 name=$2 failures=0 line expected actual
    while IFS='|' read -r line expected; do
        actual=$("$completer" "$line" | sed -e 's|/$||' -e 's|^--*f=||' | LC_ALL=C sort | paste -sd ' ')
        if [[ $actual != "$expected" ]]; then
            printf 'FAIL [%s] completing "%s"\n  expected: %s\n  actual:   %s\n' \
                "$name" "$line" "$expected" "$actual"
            failures=$((failures + 1))
        fi
    done <<<"$cases"
    return $((failures > 0))
}

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/access.log" "$tmp/auth.log" "$tmp/-x.log"
mkdir "$tmp/logs"
cd "$tmp" || exit 1

case $shell in
    bash)
        status=0
        # With the bash-completion package, and with the completion alone.
        if [[ -r $bashCompletion ]]; then
            (
                # shellcheck disable=SC1090
                source "$bashCompletion" && source "$sourceDir/completions/netsift.bash" &&
                    runCases bashComplete bash+bash-completion
            ) || status=1
        else
            echo "bash-completion is not installed: checking the completion alone"
        fi
        (
            # shellcheck disable=SC1090
            source "$sourceDir/completions/netsift.bash" && runCases bashComplete bash
        ) || status=1
        exit "$status"
        ;;
    zsh) loadZshAnswers && runCases zshComplete zsh ;;
    fish) runCases fishComplete fish ;;
    *)
        echo "unknown shell $shell" >&2
        exit 2
        ;;
esac
