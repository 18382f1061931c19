#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI: the README's make test as an ordinary user made for the run, on a clone of the tree that
# the user owns. sudo is granted for the dependency install's apt-get alone; the user is
# removed again, with all it left. Needs root.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "as-user: needs root (it makes the user)" >&2; exit 1; }
started=$SECONDS
bash "$repo/scripts/install-deps.sh" --as-user

user=comterm-ci-$$
useradd -m -s /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
sudoers=/etc/sudoers.d/comterm-ci-$$
cleanup() {
    # Whatever the user left running (a test's server) goes with it.
    ps -u "$user" -o pid= 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    rm -f "$sudoers"
    userdel -r "$user" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
echo "$user ALL=(root) NOPASSWD: /usr/bin/env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get *" >"$sudoers"
chmod 0440 "$sudoers"
# A copy of its own, not hard links into the tree being tested.
git clone -q --no-local "$repo" "$home/comterm"
chown -R "$user:" "$home/comterm"

# JOBS, where the caller sets it, bounds the build's and the tests' parallel jobs (a shared machine).
status=0
runuser -l "$user" -c "cd comterm && make test${JOBS:+ JOBS=$JOBS}" || status=$?
if [ "$status" -ne 0 ]; then
    echo "as-user: make test failed as $user ($((SECONDS - started)) s)" >&2
    exit "$status"
fi
echo "as-user: make test passed as $user, an ordinary user ($((SECONDS - started)) s)"
