#!/usr/bin/env bash
# Builds Kestrix and runs the whole test suite (unit, integration, gui, interop).
# Storage tests also run against a throw-away PostgreSQL cluster started here.
# Extra arguments go to ctest (for example: -L unit, -R test_store).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
kx_install_deps test
src="$PWD"
build="${KX_BUILD_DIR:-$src/build}"
export KX_BUILD_DIR="$build"

kx_pg_dir=""
kx_stop_postgres() {
    if [ -n "$kx_pg_dir" ] && [ -d "$kx_pg_dir/data" ]; then
        "${kx_pg_run[@]}" "$kx_pg_bin/pg_ctl" -D "$kx_pg_dir/data" -m immediate stop >/dev/null 2>&1 || true
        rm -rf "$kx_pg_dir"
    fi
}
kx_start_postgres() {
    kx_pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
    [ -x "$kx_pg_bin/initdb" ] || { echo "[test] PostgreSQL not found; PostgreSQL storage tests are skipped"; return 0; }
    kx_pg_dir="$(mktemp -d /tmp/kx-pg.XXXXXX)"
    kx_pg_run=()
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres "$kx_pg_dir"
        kx_pg_run=(runuser -u postgres --)
    fi
    "${kx_pg_run[@]}" "$kx_pg_bin/initdb" -D "$kx_pg_dir/data" -A trust -U kx -E UTF8 >/dev/null
    local port
    for _ in 1 2 3 4 5 6 7 8; do
        port=$((20000 + RANDOM % 20000))
        if "${kx_pg_run[@]}" "$kx_pg_bin/pg_ctl" -D "$kx_pg_dir/data" -l "$kx_pg_dir/log" -w \
            -o "-p $port -k $kx_pg_dir -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null; then
            export KX_TEST_POSTGRES_URL="postgresql://kx@127.0.0.1:$port/postgres"
            echo "[test] PostgreSQL on port $port"
            return 0
        fi
    done
    echo "[test] could not start PostgreSQL" >&2
    return 1
}
trap kx_stop_postgres EXIT
kx_start_postgres

kx_build
if [ -f tests/interop/package.json ]; then
    (cd tests/interop && npm ci --no-audit --no-fund --loglevel=error)
fi
cd "$build"
ctest --output-on-failure -j2 "$@"
