# Wine prefixes for the tests and benchmarks: each run's own, with no display and without the
# Mono and Gecko installers that a first start would offer. Source it; it sets wine and
# wineserver. In order: wine_prefix_begin PREFIX, then the caller's EXIT trap that ends the
# prefix's wineserver ("$wineserver" -k, which touches this prefix only), then wine_prefix_boot
# and, where windows must exist without a display, wine_prefix_null_graphics.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

# wine_prefix_begin PREFIX: PREFIX as the prefix, under one persistent wineserver started before
# anything else uses it, so that each program starts in tens of milliseconds instead of half a
# second.
wine_prefix_begin() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$WINEPREFIX"
  "$wineserver" -k 2>/dev/null || true  # one left over from an interrupted run of this prefix
  "$wineserver" -p
}

# wine_prefix_boot: makes the prefix's Windows folder unless it has one. Its output goes to
# PREFIX.log, whose end is printed when it fails.
wine_prefix_boot() {
  [ ! -d "$WINEPREFIX/drive_c/windows" ] || return 0
  local status=0
  timeout 300 "$wine" wineboot -i >"$WINEPREFIX.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  echo "wineboot -i in $WINEPREFIX failed (exit $status):" >&2
  tail -n 20 "$WINEPREFIX.log" >&2
  return 1
}

# wine_prefix_null_graphics: Wine's null graphics driver, whose windows exist without a display
# and are never shown (the daemon's hidden window is what receives WM_CLOSE and the end of the
# session). It is chosen when the prefix's desktop starts, so the wineserver starts again after.
# Under load the first registry write can reach a wineserver still settling after wineboot: the
# value read back is what ends the tries, with two minutes as the outer limit.
wine_prefix_null_graphics() {
  ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null || return 0
  local key='HKCU\Software\Wine\Drivers' deadline=$((SECONDS + 120))
  until "$wine" reg add "$key" /v Graphics /d null /f >>"$WINEPREFIX.log" 2>&1 &&
    "$wine" reg query "$key" /v Graphics 2>>"$WINEPREFIX.log" | grep -q null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "the null graphics driver could not be set in $WINEPREFIX:" >&2
      tail -n 20 "$WINEPREFIX.log" >&2
      return 1
    fi
    sleep 0.2
  done
  wine_prefix_restart
}

# wine_prefix_restart: a new wineserver for the prefix, for settings read when its desktop starts.
wine_prefix_restart() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  "$wineserver" -p
}
