#!/usr/bin/env bash
# Sets up a new machine and runs the main job: the kernel in the console on the sample configuration.
# Builds the plain configuration in build/ (KALVO_BUILD picks another, see build-config.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/build-config.sh
bash scripts/configure.sh
cmake --build "$buildDir" -j"$jobs" --target kalvohost
exec "$buildDir"/bin/kalvohost -debug -configFile:etc/kalvohost.properties "$@"
