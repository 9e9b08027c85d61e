#!/usr/bin/env bash
# SPDX-License-Identifier: MIT (see LICENSE)
# korvo_rm against rm -rf: every kind of entry removed, links never followed, missing paths
# passed over, the count of -v, threads, and a tree that cannot be removed reported.
source "$(dirname "$0")/common.sh"
korvo_rm=$1

# A tree of every kind of entry, with links that lead out of it to a directory that must stay.
make_tree() {
    local root=$1
    mkdir -p "$root/sub/deeper" "$root/empty" "$tmp/outside"
    printf 'kept' >"$tmp/outside/keep"
    printf 'hello\n' >"$root/a.txt"
    printf 'spaces' >"$root/name with spaces"
    printf 'deep' >"$root/sub/deeper/c"
    for i in $(seq 1 50); do printf '%s' "$i" >"$root/sub/f$i"; done
    ln -s "$tmp/outside" "$root/link-out"
    ln -s ../../outside "$root/sub/relative-out"
    ln -s nowhere "$root/dangling"
    mkfifo "$root/fifo"
    ln "$root/a.txt" "$root/sub/hard"
    chmod 500 "$root/sub/deeper" # not writable: root removes it all the same
}

for j in "" "-j 1" "-j 4"; do
    make_tree "$tmp/t"
    expected=$(find "$tmp/t" | wc -l)
    # shellcheck disable=SC2086 # split into words on purpose
    out=$("$korvo_rm" -v $j "$tmp/t" "$tmp/missing")
    [ "$out" = "$expected	$tmp/t
0	$tmp/missing" ] || fail "korvo_rm -v $j: '$out', expected $expected entries and none"
    [ ! -e "$tmp/t" ] && [ ! -L "$tmp/t" ] || fail "korvo_rm $j left $tmp/t"
    [ "$(cat "$tmp/outside/keep")" = kept ] || fail "korvo_rm $j reached outside the tree"
    echo "ok: korvo_rm $j removed $expected entries, as rm -rf, nothing outside"
done

# A link given as PATH is removed itself; a file too; nothing to say without -v.
ln -s "$tmp/outside" "$tmp/top-link"
printf x >"$tmp/file"
out=$("$korvo_rm" "$tmp/top-link" "$tmp/file")
[ -z "$out" ] && [ ! -L "$tmp/top-link" ] && [ ! -e "$tmp/file" ] && [ -e "$tmp/outside/keep" ] ||
    fail "a link or a file as PATH"
echo "ok: a link as PATH removed itself, not followed"

# As uid 65534, a tree in a directory it may not write is reported (status 1) and the next
# PATH is removed all the same.
if can_run_as_nobody "$korvo_rm"; then
    mkdir -p "$tmp/locked/t/inner" "$tmp/own/mine/sub"
    printf x >"$tmp/locked/t/inner/f"
    chmod 755 "$tmp/locked" "$tmp/locked/t" "$tmp/locked/t/inner"
    chown -R 65534:65534 "$tmp/own"
    status=0
    as_nobody "$korvo_rm" "$tmp/locked/t" "$tmp/own/mine" 2>"$tmp/err" || status=$?
    [ "$status" = 1 ] || fail "an unremovable tree: status $status"
    grep -q "^korvo_rm: $tmp/locked/t" "$tmp/err" || fail "not reported: $(cat "$tmp/err")"
    [ ! -e "$tmp/own/mine" ] || fail "the next PATH was not removed"
    [ -e "$tmp/locked/t/inner/f" ] || fail "a file of the unremovable tree went"
    echo "ok: an unremovable tree reported, the next PATH removed"
else
    echo "skipped: the build tree cannot be run as uid 65534"
fi

# No PATH, or a bad thread count: usage, status 2.
for args in "" "-j" "-j x"; do
    status=0
    # shellcheck disable=SC2086
    "$korvo_rm" $args 2>/dev/null || status=$?
    [ "$status" = 2 ] || fail "korvo_rm $args: status $status, expected 2"
done
echo "PASS"
