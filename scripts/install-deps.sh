#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Calls apt-get only when a package is missing, so a second run installs nothing.
set -euo pipefail

packages=(
    g++
    cmake
    ninja-build
    ccache
    pkg-config
    libgtest-dev
    libgmock-dev
    clang-format
    openjdk-17-jdk-headless
    libssl-dev
    openssl
    netbase
    libbenchmark-dev
    python3
    libxml2-utils
    libxml2-dev
    libboost-dev
    clang
    libclang-rt-14-dev
    libyajl-dev
    libunwind-dev
    libsqlite3-dev
    liblmdb-dev
    linux-perf
    libpam0g-dev
    libpam-wrapper
    tmux
    telnet
    telnet-ssl
    socat
    libvterm-dev
    uuid-dev
    libncurses-dev
    liblua5.4-dev
    lua5.4
    bison
    postgresql
    mariadb-server
    libpq-dev
    libmariadb-dev
    unixodbc-dev
    odbc-postgresql
    odbc-mariadb
)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
