#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, once. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

need_root() { if [ "$(id -u)" -ne 0 ]; then echo "sudo"; fi; }
SUDO=$(need_root)

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libwebp-dev libdbus-1-dev dbus
  libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  fonts-inter fonts-noto-color-emoji xvfb xauth openssl curl ca-certificates
  dosfstools
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
juce_ok=0
[ -f /usr/share/juce/modules/juce_core/juce_core.h ] && grep -q 'version:.*8\.' /usr/share/juce/modules/juce_core/juce_core.h && juce_ok=1

if [ ${#missing[@]} -eq 0 ] && [ $juce_ok -eq 1 ]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive

# Another install may hold the package manager's locks (a fresh machine runs
# the system's own updates in its first minutes): wait for it, saying so once,
# for up to five minutes, then go on. Anything else fails with apt's own words.
lock_wait_seconds=${HALVANE_APT_LOCK_WAIT:-300}
lock_held='Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock'
apt_run() {
  local waited=0 told=0 rc log
  log=$(mktemp)
  while :; do
    # apt's words about the lock are held back while it is waited for.
    set +e
    "$@" 2>&1 | tee "$log" | { grep --line-buffered -vE "$lock_held" || true; }
    rc=${PIPESTATUS[0]}
    set -e
    if [ $rc -eq 0 ] || ! grep -qE "$lock_held" "$log" || [ $waited -ge "$lock_wait_seconds" ]; then
      grep -E "$lock_held" "$log" >&2 || true
      rm -f "$log"
      return $rc
    fi
    if [ $told -eq 0 ]; then
      echo "Another program is installing packages; waiting up to $((lock_wait_seconds / 60)) minutes for it to finish..." >&2
      told=1
    fi
    sleep 5
    waited=$((waited + 5))
  done
}
if [ $juce_ok -eq 0 ]; then
  # JUCE 8 comes from trixie's architecture-independent source package only;
  # the pin keeps every other package on the system's own suite.
  $SUDO tee /etc/apt/sources.list.d/trixie-juce.sources >/dev/null <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $SUDO tee /etc/apt/preferences.d/trixie-juce >/dev/null <<'PIN'
Package: *
Pin: release n=trixie
Pin-Priority: 1
PIN
fi
apt_run $SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  apt_run $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $juce_ok -eq 0 ]; then
  apt_run $SUDO apt-get install -y -qq --no-install-recommends juce-modules-source-data/trixie
fi
