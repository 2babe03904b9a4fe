#!/usr/bin/env bash
# Soak run of the real binaries, too long for CI (about ten minutes): `ostrune-pack serve` on
# loopback with a throw-away key, an ostrune-updater built pinned to that key and origin, and one
# daemon that takes SOAK_EVENTS (1000) manifest_updated events while a stand-in game starts and
# stops SOAK_CYCLES (100) times. Ten of the events are new revisions with a changed jar, which
# wait as ready files while the game runs and land when it stops; the others announce the same
# envelope written anew. The daemon's resident
# memory (VmRSS) and open descriptors are sampled 20 times along the way.
#
# Passes when: every event reached the daemon, the daemon is still running and stops cleanly when
# switched off, the mods folder ends as the last revision with the verified status CURRENT, no
# temporary file (.part, .verified-*.tmp, ready file) is left, memory grew by at most
# SOAK_RSS_SLACK_KB (4096) between the sample after the first tenth of the events and the end,
# the peak of open descriptors in the later half of the samples is no higher than in the earlier,
# and everything finished within SOAK_LIMIT_SECONDS (1800).
#
# Usage: scripts/reliability/soak.sh [UPDATER_BUILD_DIR]   (default build/soak)
# PACK_TOOL=<path> uses that ostrune-pack instead of building the test tree's build/ci/bin/ostrune-pack.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/test_flow.sh"
events=${SOAK_EVENTS:-1000}
cycles=${SOAK_CYCLES:-100}
rss_slack_kb=${SOAK_RSS_SLACK_KB:-4096}
limit=${SOAK_LIMIT_SECONDS:-1800}
revision_every=$((events >= 10 ? events / 10 : events))
sample_every=$((events >= 20 ? events / 20 : 1))
updater_build=$(mkdir -p "${1:-build/soak}" && cd "${1:-build/soak}" && pwd)
pack_tool=$(test_pack_tool)
flow_begin "$pack_tool"
for name in alpha beta gamma; do make_jar "$name.jar" 1; done
revision=1064
publish "$revision"
start_server
build_updater "$updater_build" "$root"
samples="$flow_work/samples.csv"

flow_start_daemon 120 "$revision"
daemon=$flow_daemon
started=$SECONDS

sample() { # LABEL
  local rss fds
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$daemon/status")
  fds=$(ls "/proc/$daemon/fd" | wc -l)
  echo "$1,$((SECONDS - started)),$rss,$fds" >>"$samples"
}
echo "label,seconds,vmrss_kb,fds" >"$samples"
sample start

# The stand-in game: a process named in the game marker while it runs, the marker gone after.
game_cycles() {
  local i game
  for ((i = 1; i <= cycles; i++)); do
    sleep 600 &
    game=$!
    echo "$game soak-session-$i" >"$flow_data/game-running.pid.new"
    mv "$flow_data/game-running.pid.new" "$flow_data/game-running.pid"
    sleep 2.5  # past one heartbeat
    kill "$game"
    wait "$game" 2>/dev/null || true
    rm -f "$flow_data/game-running.pid"
    sleep 2.5
  done
}
game_cycles &
cycler=$!
flow_pids+=("$cycler")

# Each event is a new envelope file at the served path; the server notices within its poll.
events_seen() { log_count "SSE event received: manifest_updated"; }
for ((i = 1; i <= events; i++)); do
  if ((i % revision_every == 0)); then
    revision=$((revision + 1))
    make_jar beta.jar "$revision"
    publish "$revision" >/dev/null
    rm -rf "$flow_work/src-r$((revision - 1))"
  else
    cp "$flow_work/pack/manifest-v2.json" "$flow_work/pack/manifest-v2.json.new"
    mv "$flow_work/pack/manifest-v2.json.new" "$flow_work/pack/manifest-v2.json"
  fi
  flow_wait "event $i" 120 log_count_above "SSE event received: manifest_updated" $((i - 1))
  ((i % sample_every == 0)) && sample "event-$i"
  [ $((SECONDS - started)) -lt "$limit" ] || flow_fail "still running after ${limit}s"
done
wait "$cycler" || flow_fail "the game cycles failed"
sample end-of-load

# With the game stopped, one more event lets the last revision land if a pass was dropped.
cp "$flow_work/pack/manifest-v2.json" "$flow_work/pack/manifest-v2.json.new"
mv "$flow_work/pack/manifest-v2.json.new" "$flow_work/pack/manifest-v2.json"
flow_wait "the last revision" 120 verified_is CURRENT "$flow_date-r$revision"
flow_wait "mods folder of the last revision" 120 mods_are alpha.jar beta.jar gamma.jar
installed_as beta.jar "$flow_work/src-r$revision/beta.jar" || flow_fail "beta.jar is not the last revision's"
process_ended "$daemon" && flow_fail "the daemon ended"
sample end

leftovers=$(find "$flow_game/mods" "$flow_data" -name '.ostrune-v2-*' -o -name '.verified-*' \
  -o -name '*.ostrune-v2-ready' | wc -l)
lifecycle=$(log_count "reason=Minecraft lifecycle changed")
passes=$(log_count "signed manifest")
failures=$(log_count "update failed")

echo "background.enabled=false" >"$flow_data/background-updater.properties"
flow_wait "daemon stop" 120 process_ended "$daemon"
wait "$daemon" || flow_fail "the daemon exited with $?"

warm_label=event-$((2 * sample_every))
warm=$(awk -F, -v l="$warm_label" '$1 == l {print $3 "," $4}' "$samples")
last=$(awk -F, '$1 == "end" {print $3 "," $4}' "$samples")
peak_rss=$(awk -F, 'NR > 1 && $3 > m {m = $3} END {print m}' "$samples")
echo "soak: $(events_seen) events, $cycles game cycles, $passes passes ($lifecycle for a game" \
  "start or stop, $failures failed), $((revision - 1064)) new revisions, $((SECONDS - started))s"
echo "soak: VmRSS kB and descriptors: start $(awk -F, '$1 == "start" {print $3 "," $4}' "$samples")," \
  "after $warm_label $warm, end $last, peak VmRSS $peak_rss kB; temporary files left: $leftovers"
echo "soak: samples in $samples:"
column -s, -t "$samples" | sed 's/^/   /'
[ "$leftovers" = 0 ] || flow_fail "temporary files left behind"
[ $((${last%,*} - ${warm%,*})) -le "$rss_slack_kb" ] || flow_fail "resident memory grew"
# Descriptors come and go with connections and transfers: the peak of the later half of the
# samples may not pass the peak of the earlier half.
fds_early=$(awk -F, 'NR > 1 && NR <= 12 && $4 > m {m = $4} END {print m}' "$samples")
fds_late=$(awk -F, 'NR > 12 && $4 > m {m = $4} END {print m}' "$samples")
echo "soak: peak descriptors in the earlier half $fds_early, in the later half $fds_late"
[ "$fds_late" -le "$fds_early" ] || flow_fail "open descriptors grew"
echo "soak: passed"
