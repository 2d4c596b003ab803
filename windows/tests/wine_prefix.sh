#!/usr/bin/env bash
# Prepares (setup) or removes (cleanup) the wine prefix that the wine tests
# of one test run share: booting a prefix takes a while, so it is done once.
# Usage: wine_prefix.sh setup|cleanup PREFIX [EXE_DIR]
set -uo pipefail
action=$1
prefix=$2
exe_dir=${3:-}
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
# Keep wine away from the host's CUPS queues, which a developer's printers
# or scripts/run may change while these run (the tests set the same
# variable).
export CUPS_SERVER=/nonexistent/quillpost-no-cups.sock
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'

case "$action" in
  setup)
    if [ -d "$prefix" ]; then
      WINEPREFIX=$prefix "$server" -k 2>/dev/null
      rm -rf "$prefix"
    fi
    if [ ! -x "$wine" ]; then
      echo "wine64 is not installed; the wine tests will skip"
      exit 0
    fi
    if [ -z "$exe_dir" ] || [ ! -f "$exe_dir/queuemake.exe" ]; then
      echo "the .exe files were not cross-compiled; the wine tests will skip"
      exit 0
    fi
    mkdir -p "$prefix"
    start=$(date +%s)
    WINEPREFIX=$prefix WINEDEBUG=-all timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || {
      echo "wineboot --init failed in $prefix"
      exit 1
    }
    # A fault in one of wine's own services would otherwise start winedbg,
    # whose dump lands on the standard error of the program under test.
    WINEPREFIX=$prefix WINEDEBUG=-all "$wine" reg add "$aedebug" /v Debugger \
      /d quillpost-no-debugger.exe /f >/dev/null 2>&1 || {
      echo "could not switch off wine's crash debugger in $prefix"
      exit 1
    }
    # Let the boot's own processes finish before the tests start.
    WINEPREFIX=$prefix timeout 60 "$server" -w
    echo "wine prefix $prefix ready in $(($(date +%s) - start)) s"
    ;;
  cleanup)
    if [ -d "$prefix" ]; then
      WINEPREFIX=$prefix "$server" -k 2>/dev/null
      rm -rf "$prefix"
    fi
    ;;
  *)
    echo "usage: $0 setup|cleanup PREFIX [EXE_DIR]" >&2
    exit 2
    ;;
esac
