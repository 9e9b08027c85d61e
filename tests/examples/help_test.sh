#!/usr/bin/env bash
# SPDX-License-Identifier: MIT (see LICENSE)
# Every tool given answers --help and -h on stdout with its usage and status 0, touching nothing.
source "$(dirname "$0")/common.sh"
cd "$tmp"
for tool in "$@"; do
    for flag in --help -h; do
        status=0
        out=$("$tool" "$flag" 2>"$tmp/err") || status=$?
        [ "$status" = 0 ] || fail "$tool $flag: status $status, stderr: $(cat "$tmp/err")"
        case $out in usage:*) ;; *) fail "$tool $flag printed no usage: $out" ;; esac
        [ ! -s "$tmp/err" ] || fail "$tool $flag wrote to stderr: $(cat "$tmp/err")"
    done
    [ -z "$(ls -A "$tmp" | grep -v '^err$')" ] || fail "$tool --help left files: $(ls -A "$tmp")"
    echo "ok: $(basename "$tool") --help"
done
echo "PASS"
