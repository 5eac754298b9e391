#!/bin/sh
# Makes the Windows packages: dist/Pelidrop-<version>-x64.zip and -x86.zip, each a folder with
# Pelidrop.exe, Pixmend.exe, Haulcore.dll, RARivaver.dll, Tessary.dll and skin\downloader\ (the
# programs load the skin relative to themselves), every binary stripped, and SHA256SUMS beside
# the zips. The version is the project's (project() in CMakeLists.txt). PD_PACKAGE_ARCHS picks
# the packages (default "x64 x86").
# PD_BUILD chooses the build folder (default: build/ in the tree; its win/ and i686/ trees are
# built as needed, only the shipped targets); PD_DIST the output folder (default: dist/ in the tree).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PD_BUILD:-$root/build}
dist=${PD_DIST:-$root/dist}
targets="Pelidrop Pixmend Haulcore rarivaver Tessary pd_skin"

version=$(sed -n 's/^project(Pelidrop VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

mkdir -p "$dist"
stage=$(mktemp -d "${TMPDIR:-/tmp}/pd-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# tree, toolchain file, triple, package suffix
package() {
  tree=$1 toolchain=$2 triple=$3 arch=$4
  if [ ! -f "$tree/build.ninja" ]; then
    cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" >/dev/null
  fi
  # shellcheck disable=SC2086
  cmake --build "$tree" --target $targets >/dev/null
  name=Pelidrop-$version-$arch
  dir=$stage/$name
  mkdir -p "$dir/skin/downloader"
  for f in Pelidrop.exe Pixmend.exe Haulcore.dll RARivaver.dll Tessary.dll; do
    "$triple-strip" --strip-unneeded -o "$dir/$f" "$tree/bin/$f"
  done
  cp "$tree"/bin/skin/downloader/*.png "$dir/skin/downloader/"
  rm -f "$dist/$name.zip"
  (cd "$stage" && TZ=UTC zip -qrX "$dist/$name.zip" "$name")
  echo "$dist/$name.zip"
}

zips=""
for arch in ${PD_PACKAGE_ARCHS:-x64 x86}; do
  case $arch in
    x64) package "$build/win" mingw-x86_64-posix.cmake x86_64-w64-mingw32 x64 ;;
    x86)
      # The 32-bit tree runs no test: it shares the 64-bit tree's wine prefix, not one of its own.
      export PD_WINEPREFIX="${PD_WINEPREFIX:-$build/win/wineprefix}"
      package "$build/i686" mingw-i686-posix.cmake i686-w64-mingw32 x86 ;;
    *) echo "unknown architecture $arch" >&2; exit 2 ;;
  esac
  zips="$zips Pelidrop-$version-$arch.zip"
done
# shellcheck disable=SC2086
(cd "$dist" && sha256sum $zips >SHA256SUMS)
echo "$dist/SHA256SUMS"
