#!/bin/bash
# Parses a completion file with its shell without running it.
# Usage: completion_syntax.sh bash|zsh|fish SOURCE_DIR
# Exit status 77 means skipped (the shell is not installed).
set -u
shell=$1
case $shell in
    bash) file=$2/completions/netsift.bash ;;
    zsh) file=$2/completions/_netsift ;;
    fish) file=$2/completions/netsift.fish ;;
    *)
        echo "unknown shell $shell" >&2
        exit 2
        ;;
esac
if ! command -v "$shell" >/dev/null; then
    echo "SKIP: $shell is not installed"
    exit 77
fi
[[ -r $file ]] || { echo "no file $file" >&2; exit 1; }
"$shell" -n "$file"
