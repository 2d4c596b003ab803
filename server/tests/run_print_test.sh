#!/usr/bin/env bash
# Prints a small document through a real CUPS queue with scripts/run --print
# and checks that it landed byte for byte. Usage: run_print_test.sh SERVER_BIN REPO_ROOT
set -euo pipefail
server=$1
root=$2
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: scripts/run needs root to install its PAM service and switch users"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qp-run-print.XXXXXX")
trap 'rm -rf "$work"' EXIT
# As root, scripts/run starts the server as an unprivileged user, which must
# reach the spool directory inside this one.
chmod 755 "$work"
printf '%%PDF-1.4\n%% Quillpost print test\n1 0 obj << >> endobj\n%%%%EOF\n' >"$work/document.pdf"
port=$((20000 + $$ % 20000))
landed=$(QP_SERVER_BIN="$server" QP_PORT=$port QP_SPOOL_DIR="$work/spool" \
  QP_QUEUE="quillpost-test-$port" "$root/scripts/run" --print "$work/document.pdf")
echo "landed: $landed"
[[ "$landed" == "$work/spool/"* ]]
cmp "$landed" "$work/document.pdf"
