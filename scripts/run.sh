#!/usr/bin/env bash
# Builds Kestrix if needed and starts the desktop application with the embedded defaults:
# a local kestrix-server with SQLite in the user's data directory, and the simulated
# exchange when the real exchange does not answer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kx_install_deps run
kx_build --target kestrix-desktop kestrix-server kestrix-exchange-sim
build="${KX_BUILD_DIR:-$PWD/build}"
export KX_SERVER_BIN="${KX_SERVER_BIN:-$build/server/kestrix-server}"
export KX_SIM_BIN="${KX_SIM_BIN:-$build/exchange-sim/kestrix-exchange-sim}"
exec "$build/desktop/host/kestrix-desktop" "$@"
