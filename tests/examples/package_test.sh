#!/bin/sh
# Installs the built programs under a scratch prefix, then builds the Debian package and unpacks
# it into a scratch root; from both, runs the programs' --version and the installed batch
# example, reads the manual pages and checks that the package's dependencies are installed here.
# usage: package_test.sh BUILD_DIR CHECKER
set -eu
build=$1 checker=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*" >&2; exit 1; }

# check_tree ROOT: the programs, manual pages and examples installed under ROOT work.
check_tree() {
    root=$1
    for f in bin/quorvel bin/quorvel-batch share/man/man1/quorvel.1 share/man/man1/quorvel-batch.1 \
             share/doc/quorvel/examples/batch/run.sh; do
        [ -f "$root/$f" ] || fail "$root/$f: not installed"
    done
    version=$("$root/bin/quorvel-batch" --version)
    [ "$version" = "quorvel-batch 1.3" ] || fail "quorvel-batch --version printed '$version'"
    for page in quorvel quorvel-batch; do
        man -l "$root/share/man/man1/$page.1" 2>/dev/null | grep -q "^NAME" \
            || fail "$page.1: not a readable manual page"
    done
    man -l "$root/share/man/man1/quorvel-batch.1" 2>/dev/null | grep -q -- "--rotation-node" \
        || fail "quorvel-batch.1 lacks the options of --help"
    QUORVEL_BATCH="$root/bin/quorvel-batch" sh "$root/share/doc/quorvel/examples/batch/run.sh" \
        --json "$scratch/result.json" >/dev/null || fail "the installed batch example failed"
    python3 "$checker" "$scratch/result.json" "$root/share/doc/quorvel/examples/batch/expected.json"
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix"

(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
set -- "$scratch"/deb/quorvel_*_amd64.deb
[ -f "$1" ] || fail "cpack wrote no package"
dpkg-deb -x "$1" "$scratch/root"
check_tree "$scratch/root/usr"
# Every package it depends on is installed on this machine (names only; versions come from the
# libraries it was linked with here).
depends=$(dpkg-deb -f "$1" Depends)
[ -n "$depends" ] || fail "the package declares no dependencies"
echo "$depends" | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/ //g' | while read -r p; do
    [ -z "$p" ] || dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || fail "the package depends on $p, which is not installed"
done
echo "installed and packaged: $(basename "$1"), depends on: $depends"
