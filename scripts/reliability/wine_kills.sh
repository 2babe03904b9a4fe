#!/usr/bin/env bash
# The long form of the kill sweep under Wine (scripts/test.d/windows_kills.sh): WINE_KILLS (300)
# kills of ostrune-updater.exe at random moments of its update pass, each followed by a normal pass
# that must converge; about 4 s a kill on a 15-core machine. Prints the figures (kills landed, by
# phase, what the kills left, what was left after the follow-up passes) and writes them to
# build/windows-kills/figures.txt. WINE_KILL_SEED replays a run's delays.
#
# Usage: scripts/reliability/wine_kills.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build/windows-kills
OSTRUNE_WINE_KILLS=${WINE_KILLS:-300} \
  OSTRUNE_WINE_KILL_SEED=${WINE_KILL_SEED:-$(( $(date +%s) % 32768 ))} \
  OSTRUNE_WINE_KILL_FIGURES=$PWD/build/windows-kills/figures.txt \
  exec bash scripts/test.d/windows_kills.sh "$PWD"
