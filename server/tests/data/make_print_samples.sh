#!/usr/bin/env bash
# Remakes the documents the CUPS printing tests send, the way desktop
# programs make them: headless Chromium prints a page to PDF and encodes a
# drawn canvas as JPEG and PNG. Run from anywhere; writes next to itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qp-samples.XXXXXX")
trap 'rm -rf "$work"' EXIT
chromium=(chromium --headless --no-sandbox --disable-gpu --no-first-run
          --disable-background-networking --disable-component-update
          "--user-data-dir=$work/profile")

cat >"$work/page.html" <<'HTML'
<!doctype html><html><head><meta charset="utf-8"><title>Quarterly report</title></head>
<body><h1>Quarterly report</h1><p>Printed to PDF by Chromium for the Quillpost printing tests.</p></body></html>
HTML
"${chromium[@]}" --no-pdf-header-footer "--print-to-pdf=$here/chromium-report.pdf" \
  "file://$work/page.html" 2>/dev/null

# A canvas drawing encoded by the browser; the data URLs come back in the DOM.
cat >"$work/canvas.html" <<'HTML'
<!doctype html><html><body><canvas id="c" width="96" height="64"></canvas><script>
const c = document.getElementById('c'), g = c.getContext('2d');
g.fillStyle = '#f4f0e6'; g.fillRect(0, 0, 96, 64);
g.fillStyle = '#2a5d9f'; g.fillRect(8, 8, 40, 48);
g.fillStyle = '#c8402a'; g.beginPath(); g.arc(66, 32, 20, 0, 2 * Math.PI); g.fill();
for (const type of ['image/jpeg', 'image/png']) {
  const p = document.createElement('pre'); p.id = type.split('/')[1];
  p.textContent = c.toDataURL(type, 0.9).split(',')[1]; document.body.appendChild(p);
}
</script></body></html>
HTML
dom=$("${chromium[@]}" --dump-dom "file://$work/canvas.html" 2>/dev/null)
for kind in jpeg png; do
  sed -n "s|.*<pre id=\"$kind\">\([^<]*\)</pre>.*|\1|p" <<<"$dom" | base64 -d >"$here/chromium-drawing.${kind/jpeg/jpg}"
done
