#!/usr/bin/env bash
# SPDX-License-Identifier: MIT (see LICENSE)
# korvo_du against du -s and du -sb: every kind of entry, hard links, an unreadable directory,
# progress.
source "$(dirname "$0")/common.sh"
korvo_du=$1
root=$tmp/tree

# Every kind of entry du meets; a file with three names, which both count once.
mkdir -p "$root/sub/deeper" "$root/empty" "$root/locked/inner"
printf 'hello\n' >"$root/a.txt"
printf 'a name with spaces' >"$root/name with spaces.txt"
head -c 12345 /dev/zero >"$root/sub/zeros"
: >"$root/sub/empty-file"
printf 'deep' >"$root/sub/deeper/c"
truncate -s 1M "$root/sub/sparse" # an apparent size with no blocks behind it
printf 'hidden' >"$root/locked/secret"
printf 'more' >"$root/locked/inner/more"
ln -s a.txt "$root/link-to-file"
ln -s sub "$root/link-to-dir"
ln -s nowhere "$root/dangling"
mkfifo "$root/fifo"
printf 'linked three times' >"$root/linked"
ln "$root/linked" "$root/sub/linked-again"
ln "$root/linked" "$root/sub/deeper/linked-thrice"
chmod 000 "$root/locked"

expect_eq() { [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"; }

# Both figures of korvo_du equal du's: allocated KiB (du -s) and apparent bytes (du -sb).
check_tree() { # label, then the command prefix to run the tools with
    local label=$1
    shift
    local out apparent status=0
    # A walk that retries a failed descent for ever is stopped (status 124).
    out=$("$@" timeout 60 "$korvo_du" "$root" 2>"$tmp/err") || status=$?
    apparent=$("$@" timeout 60 "$korvo_du" --apparent-size "$root" 2>/dev/null) || true
    expect_eq "$out" "$({ "$@" du -s "$root" 2>/dev/null || true; })" "$label: against du -s"
    expect_eq "$apparent" "$({ "$@" du -sb "$root" 2>/dev/null || true; })" \
        "$label: against du -sb"
    echo "$label: korvo_du ${out%%	*} KiB, ${apparent%%	*} bytes, as du"
    last_status=$status
}

check_tree "as root"
expect_eq "$last_status" 0 "exit status as root"
[ ! -s "$tmp/err" ] || fail "stderr is not a terminal, yet korvo_du wrote: $(cat "$tmp/err")"

# File and link arguments are measured as du measures them (a link itself, not followed); the
# default is "."; a file already counted under an earlier argument counts nothing again.
for arg in "$root/a.txt" "$root/name with spaces.txt" "$root/sub/sparse" "$root/link-to-dir"; do
    expect_eq "$("$korvo_du" "$arg")" "$(du -s "$arg")" "argument $arg"
    expect_eq "$("$korvo_du" --apparent-size "$arg")" "$(du -sb "$arg")" "argument $arg, bytes"
done
expect_eq "$(cd "$root/sub" && "$korvo_du" --apparent-size)" "$(cd "$root/sub" && du -sb)" \
    "default argument"
expect_eq "$("$korvo_du" --apparent-size "$root/sub" "$root/linked")" \
    "$(du -sb "$root/sub" "$root/linked")" "a file named under two arguments"
for args in "$root $root/sub" "$root/sub $root"; do
    # shellcheck disable=SC2086 # two paths without spaces
    expect_eq "$("$korvo_du" $args)" "$(du -s $args)" "nested arguments $args"
done

# A missing path: reported, no total, status 1.
status=0
out=$("$korvo_du" "$tmp/missing" 2>"$tmp/err") || status=$?
expect_eq "$status/$out" "1/" "missing path"
grep -q "missing: No such file or directory" "$tmp/err" || fail "missing path: $(cat "$tmp/err")"

# Unreadable: root passes every permission check, so walk as uid 65534. korvo_du reports the
# locked directory once, passes over it, counts all the rest and exits with 1.
if can_run_as_nobody "$korvo_du"; then
    check_tree "as uid 65534" as_nobody
    expect_eq "$last_status" 1 "exit status past an unreadable directory"
    expect_eq "$(grep -c . "$tmp/err")" 1 "one report for the unreadable directory"
    grep -qF "korvo_du: $root/locked: Permission denied" "$tmp/err" ||
        fail "report of the unreadable directory: $(cat "$tmp/err")"
else
    echo "skipped the unreadable directory: cannot run $korvo_du as uid 65534 here"
fi

# On a terminal the progress line is drawn with '\r' and erased before the total.
if script -qec true /dev/null >/dev/null 2>&1; then
    script -qec "'$korvo_du' '$root'" /dev/null >"$tmp/tty"
    grep -q $'\r[0-9]* entries, [0-9]* bytes' "$tmp/tty" || fail "no progress line on a terminal"
    grep -q $'\r *\r[0-9]*\t' "$tmp/tty" || fail "progress line not erased before the total"
else
    echo "skipped the terminal: script cannot run a command on a terminal here"
fi
echo "PASS"
