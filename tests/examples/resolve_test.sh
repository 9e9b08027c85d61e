#!/usr/bin/env bash
# korvo_resolve against realpath and readlink: canonical, weakly canonical, relative, the links.
source "$(dirname "$0")/common.sh"
set -f # the paths below are split on '/' and must not be expanded
korvo_resolve=$1
cd "$tmp"
mkdir -p real/sub "with space" a
touch real/f "with space/g"
ln -s ../real a/link
ln -s a/link chain # a link to a link
ln -s "$tmp/real" abs-link
ln -s "with space" space-link
ln -s nowhere dangling

# Each leading part of the path's text that is a link, as "link: part -> its text".
links_of() {
    local p=$1 prefix="" part IFS=/
    [ "${p:0:1}" != / ] || prefix=/
    for part in $p; do
        [ -n "$part" ] || continue
        case $prefix in "" | */) prefix+=$part ;; *) prefix+=/$part ;; esac
        if [ -L "$prefix" ]; then echo "link: $prefix -> $(readlink "$prefix")"; fi
    done
}

# What the system's tools say of p, in korvo_resolve's format. realpath -e needs every element
# (canonical), realpath -m none (weakly canonical).
expected_of() {
    local p=$1
    echo "path: $p"
    if [ "${p:0:1}" = / ]; then echo "absolute: $p"; else echo "absolute: $PWD/$p"; fi
    if realpath -e "$p" >/dev/null 2>&1; then echo "canonical: $(realpath -e "$p")"; fi
    echo "weakly canonical: $(realpath -m "$p")"
    echo "relative: $(realpath -m --relative-to=. "$p")"
    links_of "$p"
}

for p in a/link/f chain/f chain/sub/../f chain/missing/../f ./a/../a/link/ a/./link a/link/.. \
    real//f space-link/g abs-link/sub/.. "$tmp/chain" . .. / missing missing/x/../y real/f/x; do
    status=0
    got=$("$korvo_resolve" "$p" 2>"$tmp/err") || status=$?
    expect=$(expected_of "$p")
    [ "$got" = "$expect" ] || fail "korvo_resolve $p gave
$got
the system's tools say
$expect"
    # A path that does not resolve is reported on stderr, with status 1.
    if realpath -e "$p" >/dev/null 2>&1; then want=0; else want=1; fi
    [ "$status" = "$want" ] || fail "korvo_resolve $p: status $status, expected $want"
    [ "$want" = 0 ] || grep -q "^korvo_resolve: canonical of $p: " "$tmp/err" ||
        fail "korvo_resolve $p: no report: $(cat "$tmp/err")"
    echo "ok: $p"
done

# A dangling link: realpath -m follows it to where it points, weakly_canonical takes it for the
# missing file it leads to and keeps its name (as status() does: it follows the link and finds
# nothing). Everything else agrees with the tools.
got=$("$korvo_resolve" dangling/x 2>/dev/null || true)
expect=$(expected_of dangling/x | sed "s|^weakly canonical: .*|weakly canonical: $tmp/dangling/x|
s|^relative: .*|relative: dangling/x|")
[ "$got" = "$expect" ] || fail "dangling/x gave
$got
expected
$expect"
echo "ok: dangling/x (realpath -m says $(realpath -m dangling/x), korvo $tmp/dangling/x)"

# Several paths: one block each, separated by an empty line.
[ "$("$korvo_resolve" real a/link | grep -c '^$')" = 1 ] || fail "blocks of two paths"
echo "PASS"
