#!/bin/bash
# Builds the Debian package from a configured and built tree, checks it with
# dpkg-deb and lintian, installs it, runs the installed program on the sample
# log, finds its manual page, and removes it again. Needs root (dpkg -i).
# Usage: scripts/check-deb.sh BUILD_DIR
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
sample=$source/samples/sample.log

step() { printf '\n== %s\n' "$*"; }
die() {
    echo "check-deb: $*" >&2
    exit 1
}

((EUID == 0)) || die "must run as root (it installs the package)"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian dpkg man; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done
if dpkg-query -W -f='${Status}' netsift 2>/dev/null | grep -q 'install ok installed'; then
    die "a netsift package is installed already; remove it first (dpkg -r netsift)"
fi

step "build"
cmake --build "$build"

step "cpack -G DEB"
out=$build/deb-out
rm -rf "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out"
shopt -s nullglob
debs=("$out"/netsift_*.deb)
((${#debs[@]} == 1)) || die "expected one netsift_*.deb in $out, found ${#debs[@]}"
deb=${debs[0]}

step "dpkg-deb -I / -c $deb"
dpkg-deb -I "$deb"
listing=$(dpkg-deb -c "$deb")
echo "$listing"
# Every member owned by root:root; files 0644 or 0755, directories 0755.
badOwner=$(awk '$2 != "root/root"' <<<"$listing")
[[ -z $badOwner ]] || die "members not owned by root/root:"$'\n'"$badOwner"
badMode=$(awk '$1 !~ /^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x)$/' <<<"$listing")
[[ -z $badMode ]] || die "members with unexpected modes:"$'\n'"$badMode"
for path in ./usr/bin/netsift ./usr/share/man/man1/netsift.1.gz \
    ./usr/share/doc/netsift/copyright ./usr/share/doc/netsift/changelog.Debian.gz \
    ./usr/share/bash-completion/completions/netsift \
    ./usr/share/zsh/vendor-completions/_netsift \
    ./usr/share/fish/vendor_completions.d/netsift.fish; do
    grep -q " $path\$" <<<"$listing" || die "$path is missing from the package"
done

step "lintian"
# Errors fail the check; warnings are shown.
lintian --fail-on error --display-info "$deb"

removePackage() { dpkg -r netsift >/dev/null || true; }
trap removePackage EXIT

step "dpkg -i"
if ! dpkg -i "$deb"; then
    echo "installing missing dependencies"
    apt-get -f install -y
fi
dpkg-query -W -f='${Status}\n' netsift | grep -q 'install ok installed' ||
    die "netsift is not installed after dpkg -i"

step "run /usr/bin/netsift"
for options in "-s -u" "-m"; do
    # shellcheck disable=SC2086  # options split into words on purpose
    want=$("$build/src/cli/netsift" $options "$sample")
    # shellcheck disable=SC2086
    got=$(/usr/bin/netsift $options "$sample")
    echo "netsift $options:"
    echo "$got"
    [[ -n $got && $got == "$want" ]] ||
        die "/usr/bin/netsift $options gives other output than the built program"
done

step "man -w netsift"
page=$(man -w netsift) || die "man -w does not find the manual page"
echo "$page"
[[ $page == /usr/share/man/man1/netsift.1.gz ]] || die "man finds $page"

step "dpkg -r"
trap - EXIT
dpkg -r netsift
[[ ! -e /usr/bin/netsift ]] || die "/usr/bin/netsift is still there after dpkg -r"
echo "check-deb: OK ($deb)"
