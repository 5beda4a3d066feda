#!/bin/sh
# Stand-in for the program's setup. It installs nothing: it records the
# arguments it was started with, one per line, in $HALVANE_SETUP_RECORD
# (default: setup-args.txt beside itself), and exits 0.
out="${HALVANE_SETUP_RECORD:-$(dirname "$0")/setup-args.txt}"
: > "$out" || exit 1
for a in "$@"; do
  printf '%s\n' "$a" >> "$out"
done
exit 0
