#!/bin/sh
# A print command for quillpost-ipp-server ("-c"): hands every printed
# document to the application by moving it into the application's own
# folder, with the user's choices in a file beside it.
#
#   $1                  the stored document (the server's spool file)
#   APPLICATION_INBOX   the application's folder; the server passes its own
#                       environment on, so the application sets this when
#                       it starts the server
#   CONTENT_TYPE, IPP_* what the server tells every print command
#
# For a document stored as 7-report.pdf the folder receives
# 7-report.pdf.choices, then 7-report.pdf: a document is complete once its
# name appears. A name already taken (job ids start at 1 again with every
# start of the server) becomes 7-report-2.pdf and so on; nothing in the
# folder is ever replaced. Lines on standard error starting "INFO:" or
# "ERROR:" become the job's message; a non-zero exit ends the job aborted
# and the document stays in the spool directory.
set -eu

fail() {
  echo "ERROR: $*" >&2
  exit 1
}

document=$1
inbox=${APPLICATION_INBOX:-}
[ -n "$inbox" ] || fail "APPLICATION_INBOX names no folder."
if [ ! -d "$inbox" ] || [ ! -w "$inbox" ]; then
  fail "The folder $inbox cannot take the document."
fi

# The choices as the job has them, else the printer's default; one
# "name=value" line each, values as the server writes them (media-col is a
# collection such as {media-size={x-dimension=21000 y-dimension=29700} ...}).
choices=$(mktemp "$inbox/.choices.XXXXXX")
incoming=$(mktemp "$inbox/.incoming.XXXXXX")
trap 'rm -f "$choices" "$incoming"' EXIT
printf 'document-format=%s\n' "$CONTENT_TYPE" >>"$choices"
# "media" and "media-col" name one choice two ways: a job that names either
# takes neither from the printer's defaults, which could contradict it.
job_media=${IPP_MEDIA:-}${IPP_MEDIA_COL:-}
for name in job-name copies sides print-color-mode page-ranges media media-col \
  orientation-requested print-quality print-scaling job-originating-user-name; do
  variable=IPP_$(printf '%s' "$name" | tr 'a-z-' 'A-Z_')
  value=$(printenv "$variable" || true)
  case $name in
    media | media-col) [ -n "$job_media" ] || value=$(printenv "${variable}_DEFAULT" || true) ;;
    *) [ -n "$value" ] || value=$(printenv "${variable}_DEFAULT" || true) ;;
  esac
  if [ -n "$value" ]; then
    printf '%s=%s\n' "$name" "$(printf '%s' "$value" | tr '\n' ' ')" >>"$choices"
  fi
done

# Moved under a hidden name first: a rename within one file system, a copy
# otherwise, and the application never sees half a document.
mv -f "$document" "$incoming" || fail "The document could not be moved into $inbox."
# From here the document lives only under the hidden name: it is kept there
# if no name can be found.
trap 'rm -f "$choices"' EXIT

# "ln" makes a name only where none exists: the first free one is taken.
file=$(basename "$document")
stem=${file%.*}
extension=${file##*.}
copy=1
while :; do
  target=$inbox/$stem.$extension
  if [ "$copy" -gt 1 ]; then target=$inbox/$stem-$copy.$extension; fi
  if ln "$choices" "$target.choices" 2>/dev/null; then
    if ln "$incoming" "$target" 2>/dev/null; then break; fi
    rm -f "$target.choices"
  fi
  copy=$((copy + 1))
  [ "$copy" -le 1000 ] || fail "No free name for $file in $inbox; it is kept as $incoming."
done
rm -f "$incoming"
echo "INFO: Handed to the application as $(basename "$target")." >&2
