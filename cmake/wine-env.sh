# Sourced by the wine scripts: 64-bit wine called directly (the wine launcher would pick the
# 32-bit loader when it is installed, and this kernel cannot run it).
WINE=/usr/lib/wine/wine64
export WINELOADER=$WINE
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
