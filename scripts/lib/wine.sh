# Wine for the test scripts: a prefix of the caller's own with one wineserver, no window, and the
# host's paths as Wine sees them. Source it, then call wine_begin.

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")

# wine_begin PREFIX [COMMAND]: uses PREFIX (created on first use, without the Mono and Gecko
# installers a first start would offer) with a persistent wineserver, so that each program starts
# in tens of milliseconds. At exit that prefix's wineserver is ended, then COMMAND runs (a cleanup
# of the caller's, such as flow_cleanup) with the exit status kept.
wine_begin() {
  [ -x "$wine" ] || { echo "wine64 not found (scripts/setup.sh installs it)" >&2; exit 1; }
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  wine_exit_command=${2:-true}
  mkdir -p "$WINEPREFIX"
  "$wineserver" -k 2>/dev/null || true  # one left over from an interrupted run of this prefix
  "$wineserver" -p
  trap 'wine_status=$?; "$wineserver" -k 2>/dev/null; (exit "$wine_status"); $wine_exit_command' EXIT
  [ -d "$WINEPREFIX/drive_c/windows" ] || timeout 300 "$wine" wineboot -i >/dev/null 2>&1
}

# winpath PATH: the Windows form of a host path (Wine sees the host's root as drive Z:).
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
