# Sourced by the example tests: a fresh temporary directory, failing, running as uid 65534.
#
# The directory is removed on exit. Root passes every permission check: a test that needs a
# permission failure runs the program as uid 65534.
# shellcheck shell=bash
set -euo pipefail
tmp=$(cd "$(mktemp -d)" && pwd -P) # physical, as the working directory reads
trap 'chmod -R u+rwx "$tmp"; rm -rf "$tmp"' EXIT
umask 022
chmod 755 "$tmp" # the unprivileged runs walk it too

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# Whether the program $1 can run as uid 65534 here (a build tree may be closed to others).
can_run_as_nobody() { as_nobody test -x "$1" 2>/dev/null; }
