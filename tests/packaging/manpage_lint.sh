#!/bin/bash
# Fails if the manual page draws any warning from groff or mandoc, or from
# man the way lintian runs it.
# Usage: manpage_lint.sh PAGE
set -u
page=$1
[[ -r $page ]] || { echo "no manual page at $page" >&2; exit 1; }

status=0
check() {
    local out
    if ! out=$("$@" 2>&1 >/dev/null) || [[ -n $out ]]; then
        printf '%s:\n%s\n' "$*" "$out"
        status=1
    fi
}

checked=0
if command -v groff >/dev/null; then
    check groff -ww -z -man "$page"
    checked=1
fi
if command -v mandoc >/dev/null; then
    # mandoc writes its findings to standard output with -Tlint.
    out=$(mandoc -Tlint -Wall "$page" 2>&1)
    if [[ $? -ne 0 || -n $out ]]; then
        printf 'mandoc -Tlint -Wall:\n%s\n' "$out"
        status=1
    fi
    checked=1
fi
if command -v man >/dev/null; then
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 check man --warnings -E UTF-8 -l -Tutf8 -Z "$page"
fi
if ((!checked)); then
    echo "SKIP: neither groff nor mandoc is installed"
    exit 77
fi
exit "$status"
