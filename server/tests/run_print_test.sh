#!/usr/bin/env bash
# Prints a small document through the whole private printer with
# scripts/run --print (the helper installed, a session's private queue on the
# system's cupsd), twice, and checks that it landed byte for byte in the
# application's folder, privately and with its choices, that the second
# session kept the first one's document of the same name, and that nothing
# stays installed. Usage: run_print_test.sh REPO_ROOT
# Uses the tree scripts/run builds (build-run/, or QP_RUN_BUILD_DIR); skipped
# when that tree has not been built.
set -euo pipefail
root=$1
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: scripts/run needs root to install the helper and switch users"
  exit 77
fi
tree=${QP_RUN_BUILD_DIR:-$root/build-run}
if ! grep -qs '^QP_TRUST_ANCHOR:FILEPATH=.' "$tree/CMakeCache.txt" ||
  [[ ! -x "$tree/helper/tests/Quillpost.app/Contents/MacOS/Quillpost" ]]; then
  echo "skipped: run scripts/run once to build its signed tree $tree"
  exit 77
fi
setting() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }
pam_config=$(setting QP_PAM_CONFIG)
support=$(setting QP_SUPPORT_DIR)
if [[ -e "$support/installation.json" ]]; then
  echo "skipped: a printer helper is installed on this machine; the test would change it"
  exit 77
fi

leftovers=()
for path in "$pam_config" "$support" "$(setting QP_TOOLS_DIR)" "$(setting QP_LAUNCHCTL)"; do
  [[ -e "$path" ]] || leftovers+=("$path")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qp-run-print.XXXXXX")
trap 'rm -rf "$work"' EXIT
# As root, scripts/run prints as an unprivileged user, whose server must
# reach the spool directory inside this one.
chmod 755 "$work"
printf '%%PDF-1.4\n%% Quillpost print test\n1 0 obj << >> endobj\n%%%%EOF\n' >"$work/document.pdf"
port=$((20000 + $$ % 20000))
print() {
  QP_BUILD_DIR="$tree" QP_PORT=$port QP_SPOOL_DIR="$work/spool" QP_INBOX_DIR="$work/inbox" \
    "$root/scripts/run" --print "$work/document.pdf"
}
first=$(print)
second=$(print)
echo "landed: $first, then $second"
for landed in "$first" "$second"; do
  [[ "$landed" == "$work/inbox/"* ]]
  cmp "$landed" "$work/document.pdf"
  grep -qx 'document-format=application/pdf' "$landed.choices"
  [[ $(stat -c %a "$landed") == 600 && $(stat -c %a "$landed.choices") == 600 ]]
done
# Job ids start at 1 in every session: the second document took a name of
# its own.
[[ "$first" != "$second" ]]
[[ $(stat -c %a "$work/inbox") == 700 && $(stat -c %a "$work/spool") == 700 ]]
# Nothing the run added is left: no private queue, no PAM service, no helper.
if lpstat -v 2>/dev/null | grep -q Quillpost_; then
  echo "a private queue is left:"; lpstat -v; exit 1
fi
for left in "${leftovers[@]}"; do
  if [[ -e "$left" ]]; then echo "left behind: $left"; exit 1; fi
done
