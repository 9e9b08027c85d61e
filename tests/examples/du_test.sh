#!/usr/bin/env bash
# SPDX-License-Identifier: MIT (see LICENSE)
# korvo_du against du and find: regular files' apparent sizes, an unreadable directory, progress.
source "$(dirname "$0")/common.sh"
korvo_du=$1
root=$tmp/tree

# Every kind of entry du meets, and no hard links: du counts a file with several names once,
# find and korvo_du once per name.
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
chmod 000 "$root/locked"

sum() { awk '{ s += $1 } END { printf "%.0f\n", s }'; }
expect_eq() { [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"; }

# du counts the apparent size of every entry, directories (the root too), links and the FIFO
# included; korvo_du counts only the regular files. So korvo_du's total is find's sum over the
# regular files, and du's total is that plus find's sum over everything else.
check_tree() { # label, then the command prefix to run the tools with
    local label=$1
    shift
    local files others du_total out status=0
    files=$({ "$@" find "$root" -type f -printf '%s\n' 2>/dev/null || true; } | sum)
    others=$({ "$@" find "$root" ! -type f -printf '%s\n' 2>/dev/null || true; } | sum)
    du_total=$({ "$@" du -s --apparent-size -B1 "$root" 2>/dev/null || true; } | cut -f1)
    # A walk that retries a failed descent for ever is stopped (status 124).
    out=$("$@" timeout 60 "$korvo_du" "$root" 2>"$tmp/err") || status=$?
    expect_eq "$out" "$files	$root" "$label: korvo_du against find -type f"
    expect_eq "$((files + others))" "$du_total" "$label: find's sums against du"
    echo "$label: korvo_du $files = find -type f $files; du $du_total = $files + $others"
    last_files=$files last_status=$status
}

check_tree "as root"
expect_eq "$last_status" 0 "exit status as root"
all_files=$last_files
for j in "-j 1" "-j 4" "-j8"; do
    # shellcheck disable=SC2086 # split into words on purpose
    expect_eq "$("$korvo_du" $j "$root")" "$all_files	$root" "korvo_du $j"
done
[ ! -s "$tmp/err" ] || fail "stderr is not a terminal, yet korvo_du wrote: $(cat "$tmp/err")"

# A regular file argument is measured as du measures it; a link argument is not followed and
# counts nothing (du counts the link's own size); the default is ".".
for arg in "$root/a.txt" "$root/name with spaces.txt" "$root/sub/sparse"; do
    expect_eq "$("$korvo_du" "$arg")" "$(du -s --apparent-size -B1 "$arg")" "file argument $arg"
done
expect_eq "$("$korvo_du" "$root/link-to-dir")" "0	$root/link-to-dir" "link argument"
expect_eq "$(cd "$root/sub" && "$korvo_du")" \
    "$(find "$root/sub" -type f -printf '%s\n' | sum)	." "default argument"
expect_eq "$("$korvo_du" "$root/sub" "$root/a.txt" | wc -l)" 2 "one line per argument"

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
    expect_eq "$last_files" "$((all_files - 10))" "all but the locked directory's 10 bytes"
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
