#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrix needs. Sourced by run.sh and test.sh.
# Usage: kx_install_deps run|test
set -euo pipefail

KX_PKGS_BUILD=(cmake ninja-build g++ ccache lld pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev qt6-svg-dev
    qt6-multimedia-dev qt6-charts-dev qt6-qpa-plugins libqt6sql6-sqlite libqt6sql6-psql
    libqt6opengl6-dev libgl-dev libsodium-dev libqrencode-dev qtkeychain-qt6-dev
    fonts-noto-cjk tzdata)
KX_PKGS_RUN=()
KX_PKGS_TEST=(libbenchmark-dev postgresql xvfb xauth nodejs npm)

kx_install_deps() {
    local mode="$1"
    local pkgs=("${KX_PKGS_BUILD[@]}" "${KX_PKGS_RUN[@]}")
    if [ "$mode" = test ]; then pkgs+=("${KX_PKGS_TEST[@]}"); else pkgs+=(libbenchmark-dev); fi
    local missing=()
    for p in "${pkgs[@]}"; do
        # Node.js may come from another source with its own npm; the command is what counts.
        if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
        if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq || true
        DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo DEBIAN_FRONTEND=noninteractive apt-get update -qq || true
        sudo DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
    else
        echo "Kestrix needs these Debian packages. Install them as root, then run this again:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
}

# Configures (once) and builds the tree in $KX_BUILD_DIR.
kx_build() {
    local src; src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    local build="${KX_BUILD_DIR:-$src/build}"
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_WERROR=ON
    fi
    cmake --build "$build" "$@"
}
