#!/usr/bin/env bash
# Writes OUT_DIR/NAME.tar.gz: the files of the commit checked out (HEAD) under NAME/, without
# build trees or anything else git does not track. The same commit always gives the same
# bytes: every entry has the commit's time, owner root, normalised modes, names in sorted
# order, and gzip stores no name or time stamp.
#   usage: scripts/make-dist.sh SOURCE_DIR NAME OUT_DIR
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE_DIR NAME OUT_DIR" >&2
  exit 2
fi
for dir in "$1" "$3"; do
  if [ ! -d "$dir" ]; then
    echo "make dist: no directory $dir" >&2
    exit 1
  fi
done
source_dir=$(cd "$1" && pwd -P)
name=$2
out_dir=$(cd "$3" && pwd -P)
tarball="$out_dir/$name.tar.gz"

if ! top=$(git -C "$source_dir" rev-parse --show-toplevel 2>&1) || [ "$(cd "$top" && pwd -P)" != "$source_dir" ]; then
  echo "make dist: $source_dir is not a git checkout; the source tarball is made from git's HEAD" >&2
  # git's own words help when there is a .git it will not read (not installed, not trusted).
  if [ -e "$source_dir/.git" ]; then echo "git: $top" >&2; fi
  exit 1
fi
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  echo "make dist: note: uncommitted changes are left out; the tarball holds HEAD" >&2
fi
commit_time=$(git -C "$source_dir" log -1 --format=%ct HEAD)

stage=$(mktemp -d /tmp/linetally-dist-XXXXXX)
trap 'rm -rf "$stage" "$tarball.new"' EXIT
git -C "$source_dir" archive --format=tar --prefix="$name/" HEAD | tar -x -C "$stage"
LC_ALL=C tar --create --format=gnu --sort=name --mtime="@$commit_time" \
  --owner=0 --group=0 --numeric-owner --mode='u+rw,go=u,go-w' \
  -C "$stage" "$name" | gzip -9n > "$tarball.new"
mv "$tarball.new" "$tarball"
echo "$tarball"
