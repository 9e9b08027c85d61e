#!/usr/bin/env bash
# SPDX-License-Identifier: MIT (see LICENSE)
# korvo_extract: a tree copied into a target, links that lead out and planted links in the target
# refused, nothing outside the target touched.
source "$(dirname "$0")/common.sh"
korvo_extract=$1
src=$tmp/src
outside=$tmp/outside

mkdir -p "$src/sub/deeper" "$src/empty" "$outside"
printf 'hello\n' >"$src/a.txt"
printf 'deep' >"$src/sub/deeper/c"
chmod 640 "$src/a.txt"
ln -s a.txt "$src/link"
ln -s ../../a.txt "$src/sub/deeper/up"
printf 'secret' >"$outside/secret"

expect_eq() { [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"; }
listing() { (cd "$1" && find . -printf '%P %y %m %s %l\n' | sort); }
before=$(listing "$outside")

# A clean tree: copied whole, links as links, modes kept.
"$korvo_extract" "$src" "$tmp/t1"
expect_eq "$(listing "$tmp/t1")" "$(listing "$src")" "clean tree"

# Links that lead out are refused, the rest copied.
ln -s ../../outside/secret "$src/sub/out"
ln -s "$outside/secret" "$src/abs"
ln -s ../../.. "$src/sub/deeper/top"
if "$korvo_extract" "$src" "$tmp/t2" 2>"$tmp/err"; then fail "links out were not refused"; fi
for name in sub/out abs sub/deeper/top; do
    grep -q "refused $name: link to" "$tmp/err" || fail "no refusal of $name: $(cat "$tmp/err")"
    [ ! -e "$tmp/t2/$name" ] && [ ! -L "$tmp/t2/$name" ] || fail "$name was made"
done
cmp -s "$src/a.txt" "$tmp/t2/a.txt" || fail "a.txt beside the refused links"
expect_eq "$(readlink "$tmp/t2/sub/deeper/up")" ../../a.txt "a link inside"
rm "$src/sub/out" "$src/abs" "$src/sub/deeper/top"

# A target with a planted link where a directory goes: nothing is written through it.
mkdir "$tmp/t3"
ln -s "$outside" "$tmp/t3/sub"
ln -s "$outside/secret" "$tmp/t3/a.txt"
if "$korvo_extract" "$src" "$tmp/t3" 2>"$tmp/err"; then fail "the planted links were not refused"; fi
grep -q "refused sub:" "$tmp/err" || fail "no refusal of sub: $(cat "$tmp/err")"
grep -q "refused a.txt:" "$tmp/err" || fail "no refusal of a.txt: $(cat "$tmp/err")"
expect_eq "$(listing "$outside")" "$before" "outside after the planted links"
expect_eq "$(cat "$outside/secret")" secret "the secret"

# A missing source.
if "$korvo_extract" "$tmp/missing" "$tmp/t4" 2>/dev/null; then fail "a missing source"; fi
echo "korvo_extract: all checks passed"
