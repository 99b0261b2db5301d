#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (and, with `bench`, the benchmarks), but only those that are missing,
# so a machine that already has them never waits for the package manager.
set -euo pipefail

packages=(
  g++ cmake make pkg-config          # the build
  libtsan2                           # make test: the engine's tests under ThreadSanitizer
  libx11-dev                         # the window toolkit
  libpcre2-dev                       # the regular expressions of --match and --extract
  libgtest-dev                       # unit tests
  xvfb xfonts-base x11-utils         # GUI tests: a headless X server, its core fonts, xwininfo/xprop
  libxtst-dev                        # GUI tests: synthetic input through the XTest extension
  python3                            # tests: an independent PNG/zlib reader
  groff man-db                       # install tests: the man page renders without warnings
  desktop-file-utils                 # install tests: desktop-file-validate
  appstream                          # install tests: appstreamcli validates the AppStream record
  zsh fish                           # install tests: the completions, run by the real shells
  dpkg-dev                           # Debian package: dpkg-shlibdeps works out its dependencies
  lintian                            # package tests: Debian's own checks of the package
  git                                # make dist: the source tarball is made from git's HEAD
  libpng-dev zlib1g-dev              # tests: independent PNG decoder and zlib checks of the screenshot files
  python3-distributed                # linetally-dask and its tests: Dask's distributed scheduler
  libxxhash-dev                      # the engine's key hash (XXH3)
  libisal-dev libzstd-dev liblzma-dev libbz2-dev   # compressed inputs: gzip (ISA-L's igzip), zstd, xz, bzip2
  gzip zstd xz-utils bzip2           # tests: compressed streams made by the real tools
)

# `install-deps.sh bench` adds what the benchmarks compare against and measure with.
if [ "${1:-}" = "bench" ]; then
  packages+=(hyperfine mawk time nodejs npm pigz)   # npm fetches DuckDB's Node package for bench/count; pigz packs bench/inputs
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
