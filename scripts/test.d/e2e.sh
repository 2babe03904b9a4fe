#!/usr/bin/env bash
# End to end with the real binaries: the ostrune-pack that scripts/test.sh built in build/, and an
# ostrune-updater built in build-e2e/ pinned to a throw-away key and a loopback pack server.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
[ -x build/bin/ostrune-pack ] || cmake --build build --target ostrune-pack >/dev/null

FLOW_QUIET=1
source scripts/lib/pack_flow.sh
flow_run "$root/build/bin/ostrune-pack" "$root/build-e2e"
echo "e2e: every step reached its expected state"
