#!/usr/bin/env bash
# SPDX-License-Identifier: MIT (see LICENSE)
# korvo_find against find: name patterns, extensions and types, printed as find prints them.
source "$(dirname "$0")/common.sh"
set -f # the cases below hold patterns the shell must not expand
korvo_find=$1
root=$tmp/tree
mkdir -p "$root/src/detail" "$root/docs/old" "$root/.hidden" "$root/data.d" "$root/locked"
for f in src/main.c src/util.c src/util.h src/detail/x.c src/detail/x.h docs/guide.txt \
    docs/old/notes.txt "docs/with space.txt" docs/README .hidden/.txt .hidden/conf.txt \
    archive.tar.gz data.d/file1 data.d/file22 .profile Makefile locked/inside.txt; do
    printf '%s\n' "$f" >"$root/$f"
done
ln -s src/main.c "$root/main-link.c"
ln -s docs "$root/docs-link.txt" # a link to a directory: listed, never entered
ln -s nowhere "$root/dangling.c"
chmod 000 "$root/locked" # root reads it anyway; see the unprivileged run at the end

# Each case: korvo_find's arguments, then find's (after the start, below it).
check() {
    local ours=$1 theirs=$2 got expected
    # shellcheck disable=SC2086 # split into words on purpose
    got=$("$korvo_find" "$root" $ours | sort)
    # shellcheck disable=SC2086
    expected=$(find "$root" -mindepth 1 $theirs | sort)
    [ "$got" = "$expected" ] || fail "korvo_find $ours gave
$got
find $theirs gave
$expected"
    [ -n "$got" ] || fail "case '$ours' matched nothing, so it shows nothing"
    echo "ok: korvo_find $ours = find $theirs ($(printf '%s\n' "$got" | wc -l) paths)"
}

# The patterns have no spaces: the table splits on them.
check "-name *.txt" "-name *.txt"
check "-name *.c" "-name *.c"
check "-name util.*" "-name util.*"
check "-name .*" "-name .*"
check "-name file?" "-name file?"
check "-name *[0-9]*" "-name *[0-9]*"
check "-name [A-Z]*" "-name [A-Z]*"
check "-name *" ""
check "-ext .txt" "-name *.txt"
check "-ext .gz" "-name *.gz"
check "-ext .d" "-name *.d"
check "-type f" "-type f"
check "-type d" "-type d"
check "-type l" "-type l"
check "-type f -ext .c" "-type f -name *.c"
check "-type l -name *.c" "-type l -name *.c"
check "-type d -name *.d" "-type d -name *.d"

# The pattern as find's users type it, after the start.
[ "$("$korvo_find" "$root" '*.c' | sort)" = "$(find "$root" -mindepth 1 -name '*.c' | sort)" ] ||
    fail "korvo_find DIR PATTERN"
[ "$("$korvo_find" "$root" 'util.*' -type f | sort)" = "$(find "$root" -name 'util.*' | sort)" ] ||
    fail "korvo_find DIR PATTERN -type f"

# A name with a space, and an empty extension (names without a dot).
expect=$(find "$root" -mindepth 1 -name '* *')
[ "$("$korvo_find" "$root" -name '* *')" = "$expect" ] || fail "name with a space"
got=$("$korvo_find" "$root" -type f -ext '' | sort)
expect=$(find "$root" -type f ! -name '*.*' | sort)
[ "$got" = "$expect" ] || fail "empty extension: $got"

# The default start is ".", and every path begins with the start as given, as find's do.
[ "$(cd "$root/src" && "$korvo_find" -name '*.h' | sort)" = "$(printf './detail/x.h\n./util.h')" ] ||
    fail "default start"
for start in ./src/ ./src src//detail ../tree/src/detail "$root/src/"; do
    got=$(cd "$root" && "$korvo_find" "$start" -name 'x.c')
    expect=$(cd "$root" && find "$start" -name 'x.c')
    [ "$got" = "$expect" ] || fail "start $start: got '$got', find gave '$expect'"
done

# Bad usage and a missing start fail.
status=0
"$korvo_find" "$root" -type x 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "bad -type gave status $status"
status=0
"$korvo_find" "$tmp/missing" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "missing start gave status $status"
# A directory that may not be opened is passed over without a word, where find complains.
if can_run_as_nobody "$korvo_find"; then
    got=$(as_nobody "$korvo_find" "$root" -ext .txt 2>"$tmp/err" | sort)
    expect=$({ as_nobody find "$root" -mindepth 1 -name '*.txt' 2>/dev/null ||
        true; } | sort)
    [ "$got" = "$expect" ] || fail "as uid 65534: $got"
    [ ! -s "$tmp/err" ] || fail "as uid 65534, stderr: $(cat "$tmp/err")"
    case $got in *inside.txt*) fail "as uid 65534, the locked directory was listed" ;; esac
    echo "ok: as uid 65534 the unreadable directory is passed over"
else
    echo "skipped the unreadable directory: cannot run $korvo_find as uid 65534 here"
fi
echo "PASS"
