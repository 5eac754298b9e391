#!/bin/sh
# Installs everything the build and the tests need, from Debian's packages. Safe to run again.
set -eu
# 64-bit wine only: these machines cannot execute 32-bit Linux programs, so wine32 cannot run.
pkgs="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 xvfb imagemagick x11-utils x11-apps \
fonts-wqy-microhei fonts-wine fonts-liberation libgnutls30 libxrender1 libxrandr2 libxi6 libxcursor1 \
libxinerama1 libxcomposite1 libxfixes3 googletest cmake ninja-build \
ccache clang clang-format libclang-rt-14-dev python3 python3-pyftpdlib python3-pil openssl curl aria2 \
python3-libtorrent opentracker amule-daemon amule-utils"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
[ "$(id -u)" = 0 ] && SUDO="" || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
