#!/usr/bin/env bash
# korvo_status against stat -c %A: permission strings with set-user-ID, set-group-ID and sticky.
source "$(dirname "$0")/common.sh"
korvo_status=$1

# Each special bit with and without the execute bit it shares a place with (s/S, t/T).
for mode in 0000 0644 0755 4755 4644 2755 2644 1777 1666 6750 7777 7000 0001 4100 2010 1001; do
    touch "$tmp/file-$mode"
    mkdir "$tmp/dir-$mode"
    chmod "$mode" "$tmp/file-$mode" "$tmp/dir-$mode"
done
touch "$tmp/name with spaces"
chmod 4710 "$tmp/name with spaces"

checked=0
for p in "$tmp"/* /tmp /; do
    expect=$(stat -c %A "$p")
    # korvo_status prints the type, the permission string and the path.
    got=$("$korvo_status" "$p" | awk '{ print $2 }')
    [ "$got" = "${expect:1}" ] || fail "$p: korvo_status says $got, stat says ${expect:1}"
    checked=$((checked + 1))
done
[ "$("$korvo_status" "$tmp/dir-1777" | awk '{ print $2 }')" = rwxrwxrwt ] ||
    fail "a directory like /tmp is not rwxrwxrwt"
echo "PASS: $checked permission strings agree with stat"
