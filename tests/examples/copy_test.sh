#!/usr/bin/env bash
# SPDX-License-Identifier: MIT (see LICENSE)
# korvo_copy against the system's view of both trees: types, modes, sizes, contents, link texts.
source "$(dirname "$0")/common.sh"
korvo_copy=$1
src=$tmp/src

mkdir -p "$src/sub/deeper" "$src/empty"
printf 'hello\n' >"$src/a.txt"
printf 'spaces' >"$src/name with spaces"
head -c 300000 /dev/urandom >"$src/sub/random"
printf 'deep' >"$src/sub/deeper/c"
chmod 640 "$src/a.txt"
chmod 4755 "$src/sub/deeper/c"
chmod 700 "$src/sub/deeper"
ln -s a.txt "$src/link"
ln -s nowhere "$src/dangling"

expect_eq() { [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"; }
# One sorted line per entry: relative path, type, mode, size and link text.
listing() { (cd "$1" && find . -printf '%P %y %m %s %l\n' | sort); }

# A tree copied with its links as links equals its source, byte for byte.
"$korvo_copy" -r -P "$src" "$tmp/copy"
expect_eq "$(listing "$tmp/copy")" "$(listing "$src")" "tree copy"
diff -r --no-dereference "$src" "$tmp/copy" >/dev/null || fail "contents differ"
# The same with the files copied on four threads.
"$korvo_copy" -r -P -j 4 "$src" "$tmp/copy-j4"
expect_eq "$(listing "$tmp/copy-j4")" "$(listing "$src")" "tree copy -j 4"
diff -r --no-dereference "$src" "$tmp/copy-j4" >/dev/null || fail "contents differ with -j 4"

# Without -P links are followed: the link becomes a file, the dangling one fails the copy.
rm "$src/dangling"
"$korvo_copy" -r "$src" "$tmp/followed"
[ -f "$tmp/followed/link" ] && [ ! -L "$tmp/followed/link" ] || fail "link not followed"
cmp -s "$src/a.txt" "$tmp/followed/link" || fail "followed link's contents"

# An existing file: refused by default, kept with -n, replaced with -f, replaced with -u only
# when older.
printf 'old' >"$tmp/t"
if "$korvo_copy" "$src/a.txt" "$tmp/t" 2>"$tmp/err"; then fail "an existing target was replaced"; fi
grep -q "File exists" "$tmp/err" || fail "refusal message: $(cat "$tmp/err")"
expect_eq "$(cat "$tmp/t")" old "refused target"
"$korvo_copy" -n "$src/a.txt" "$tmp/t"
expect_eq "$(cat "$tmp/t")" old "-n"
touch -d '2000-01-01' "$src/a.txt"
"$korvo_copy" -u "$src/a.txt" "$tmp/t"
expect_eq "$(cat "$tmp/t")" old "-u with a newer target"
"$korvo_copy" -f "$src/a.txt" "$tmp/t"
cmp -s "$src/a.txt" "$tmp/t" || fail "-f"
printf 'old' >"$tmp/t"
touch -d '1990-01-01' "$tmp/t"
"$korvo_copy" -u "$src/a.txt" "$tmp/t"
cmp -s "$src/a.txt" "$tmp/t" || fail "-u with an older target"

# -p keeps every entry's modification time to the nanosecond, links and directories too; a rerun
# with -u onto the copy changes nothing.
times() { (cd "$1" && find . -printf '%P %T@\n' | sort); }
touch -h -d '2001-02-03 04:05:06.123456789' "$src/link" "$src/sub/random" "$src/sub"
"$korvo_copy" -r -P -p "$src" "$tmp/kept"
expect_eq "$(times "$tmp/kept")" "$(times "$src")" "times kept by -p"
before=$(cd "$tmp/kept" && find . -printf '%P %i %C@\n' | sort)
"$korvo_copy" -r -P -p -u "$src" "$tmp/kept"
expect_eq "$(cd "$tmp/kept" && find . -printf '%P %i %C@\n' | sort)" "$before" "rerun with -u"

# Each entry that cannot be read is reported with its paths and passed over; the rest is copied
# and the exit status is 1.
if can_run_as_nobody "$korvo_copy"; then
    printf 'secret' >"$src/secret"
    chmod 000 "$src/secret"
    chmod 777 "$tmp"
    status=0
    as_nobody "$korvo_copy" -r "$src" "$tmp/partial" 2>"$tmp/err" || status=$?
    expect_eq "$status" 1 "exit status past an unreadable file"
    grep -qF "korvo_copy: $src/secret -> $tmp/partial/secret: Permission denied" "$tmp/err" ||
        fail "report of the unreadable file: $(cat "$tmp/err")"
    # And the others closed to uid 65534: a.txt (640), the link to it, sub/deeper (700).
    expect_eq "$(grep -c ': Permission denied$' "$tmp/err")/$(grep -c . "$tmp/err")" 4/4 \
        "one report per closed entry"
    cmp -s "$src/sub/random" "$tmp/partial/sub/random" || fail "the rest of the tree"
    rm -f "$src/secret"
    chmod 755 "$tmp"
else
    echo "skipped the unreadable file: cannot run $korvo_copy as uid 65534 here"
fi

# Into itself: refused before anything is written.
before=$(listing "$src")
if "$korvo_copy" -r "$src" "$src/sub/inner" 2>/dev/null; then fail "copied into itself"; fi
expect_eq "$(listing "$src")" "$before" "the source after a copy into itself"

# On a terminal a progress bar is drawn on stderr; elsewhere nothing is.
"$korvo_copy" -r "$src" "$tmp/quiet" 2>"$tmp/err"
[ ! -s "$tmp/err" ] || fail "output off a terminal: $(cat "$tmp/err")"
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1; then
    script -qec "'$korvo_copy' -r '$src' '$tmp/bar'" /dev/null >"$tmp/tty" 2>&1
    grep -q '%' "$tmp/tty" || fail "no progress bar on a terminal"
    expect_eq "$(listing "$tmp/bar")" "$(listing "$tmp/followed")" "copy with a progress bar"
else
    echo "skipped: no terminal can be made here for the progress bar"
fi
echo "korvo_copy: all checks passed"
