#!/bin/sh
# Installs dependencies, builds and starts the game on the default track
# (rabbithill, you riding); arguments, when given, go to the program instead.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
[ $# -eq 0 ] && set -- --track rabbithill --lineup 1
exec ./build/bin/rutmoto "$@"
