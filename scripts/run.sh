#!/usr/bin/env bash
# Sets up a new machine and runs the main job: the sample application (etc/sample/app.repo)
# built into <state>/sample, and the kernel in the console on the sample configuration.
# Builds the plain configuration in build/ (KALVO_BUILD picks another, see build-config.sh).
# KALVO_STATE_DIR names the state directory (default: /var/lib/kalvo for root, else
# $XDG_STATE_HOME/kalvo or ~/.local/state/kalvo). The server runs in it, so that the files it
# writes into its working directory (KALVOHOST.LST) land there and never in the clone.
set -euo pipefail
cd "$(dirname "$0")/.."
clone="$(pwd)"
bash scripts/install-deps.sh
source scripts/build-config.sh
bash scripts/configure.sh
cmake --build "$buildDir" -j"$jobs" --target kalvohost repobuild
if [ -z "${KALVO_STATE_DIR:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        KALVO_STATE_DIR=/var/lib/kalvo
    else
        KALVO_STATE_DIR="${XDG_STATE_HOME:-$HOME/.local/state}/kalvo"
    fi
fi
export KALVO_STATE_DIR
mkdir -p -m 0700 "$KALVO_STATE_DIR" "$KALVO_STATE_DIR/print"
# The ISAM engine gives each session one of its MAXUSERS slots (64 unless set): 1,200 hold
# 1,000 sessions with room (the README's main job says what they cost).
bash scripts/isam-users.sh "$KALVO_STATE_DIR" 1200
"$clone/$buildDir"/bin/repobuild --replace etc/sample/app.repo "$KALVO_STATE_DIR/sample"
echo "KalVO sample: telnet 127.0.0.1 9023 (user demo, any password); Ctrl-C stops it"
cd "$KALVO_STATE_DIR"
exec "$clone/$buildDir"/bin/kalvohost -debug -configFile:"$clone"/etc/kalvohost.properties "$@"
