#!/bin/bash
# Installs a build into a temporary DESTDIR with the prefix /usr, checks that
# exactly the expected files are there, with their modes and contents, and
# that the installed program gives the same output as the one in the build
# tree on the sample log.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR BUILT_BINARY
set -u
build=$1
source=$2
builtBinary=$3
sample=$source/samples/sample.log

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

dest=$(mktemp -d) || exit 1
trap 'rm -rf "$dest"' EXIT

if ! DESTDIR=$dest cmake --install "$build" --prefix /usr >"$dest.log" 2>&1; then
    cat "$dest.log"
    rm -f "$dest.log"
    fail "cmake --install failed"
    exit 1
fi
rm -f "$dest.log"

# path|mode|source file it must equal, if any
expected="\
usr/bin/netsift|755|
usr/share/man/man1/netsift.1|644|$build/netsift.1
usr/share/bash-completion/completions/netsift|644|$source/completions/netsift.bash
usr/share/zsh/site-functions/_netsift|644|$source/completions/_netsift
usr/share/fish/vendor_completions.d/netsift.fish|644|$source/completions/netsift.fish
usr/share/doc/netsift/LICENSE|644|$source/LICENSE"
if [[ -e $source/README.md ]]; then
    expected+=$'\n'"usr/share/doc/netsift/README.md|644|$source/README.md"
fi

while IFS='|' read -r path mode original; do
    file=$dest/$path
    if [[ ! -f $file ]]; then
        fail "$path is not installed"
        continue
    fi
    actualMode=$(stat -c %a "$file")
    [[ $actualMode == "$mode" ]] || fail "$path has mode $actualMode, not $mode"
    if [[ -n $original ]] && ! cmp -s "$original" "$file"; then
        fail "$path differs from $original"
    fi
done <<<"$expected"

# Nothing else: the package-only files stay out of a plain install.
extra=$(comm -13 <(cut -d '|' -f1 <<<"$expected" | LC_ALL=C sort) \
    <(cd "$dest" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort))
[[ -z $extra ]] || fail "unexpected files installed:"$'\n'"$extra"

# The manual page carries the project's version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
page=$dest/usr/share/man/man1/netsift.1
if [[ -z $version ]]; then
    fail "no project version in $build/CMakeCache.txt"
elif ! grep -q "^\.TH NETSIFT 1 .*\"netsift $version\"" "$page" 2>/dev/null; then
    fail "the manual page does not name version $version"
fi
if grep -q '@[A-Z_]*@' "$page" 2>/dev/null; then
    fail "the manual page has unfilled placeholders"
fi

# The installed program runs and behaves like the built one.
installed=$dest/usr/bin/netsift
if [[ -x $installed ]]; then
    for options in "" "-s -u" "-m" "-u -m"; do
        # shellcheck disable=SC2086  # options split into words on purpose
        want=$("$builtBinary" $options "$sample" 2>&1; echo "status $?")
        # shellcheck disable=SC2086
        got=$("$installed" $options "$sample" 2>&1; echo "status $?")
        [[ $got == "$want" ]] ||
            fail "installed netsift $options differs:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
        [[ $got == *.* ]] || fail "installed netsift $options found no address in the sample"
    done
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "install layout OK"
