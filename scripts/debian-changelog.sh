#!/usr/bin/env bash
# Turns CHANGELOG.md (Keep a Changelog) into the Debian changelog that the package carries as
# usr/share/doc/linetally/changelog.gz, compressed the way Debian wants it (gzip -9n: best
# compression, no name or time stamp, so the same input always gives the same bytes).
#   usage: scripts/debian-changelog.sh CHANGELOG.md "Name <address>" OUTPUT.gz
#
# Every released section ("## [1.0.0] - 2026-12-24") becomes one entry; its "### Added"
# headings become "  Added:" lines and its items "  * ..." lines, wrapped under 80 columns.
# Unreleased changes, prose and link references are left out.
set -euo pipefail
shopt -s inherit_errexit

if [ $# -ne 3 ]; then
  echo "usage: $0 CHANGELOG.md MAINTAINER OUTPUT.gz" >&2
  exit 2
fi
changelog=$1
maintainer=$2
output=$3

# "Thu, 24 Dec 2026 00:00:00 +0000" for 2026-12-24, as the entry's trailer needs it.
rfc2822_date() {
  LC_ALL=C date -u -R -d "$1"
}

convert() {
  local line version="" date="" text="" entries=0
  flush_item() {
    [ -n "$text" ] || return 0
    printf '%s\n' "$text" | fold -s -w 74 | sed -e 's/ *$//' -e '1s/^/  * /' -e '2,$s/^/    /'
    text=""
  }
  end_entry() {
    flush_item
    [ -n "$version" ] || return 0
    local when
    when=$(rfc2822_date "$date")
    printf '\n -- %s  %s\n' "$maintainer" "$when"
    version=""
  }
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ ^##\ \[([^]]+)\]\ -\ ([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]]; then
      end_entry
      version=${BASH_REMATCH[1]}
      date=${BASH_REMATCH[2]}
      [ $entries -eq 0 ] || printf '\n'
      printf 'linetally (%s) unstable; urgency=medium\n' "$version"
      entries=$((entries + 1))
    elif [[ $line =~ ^##\  ]]; then
      end_entry
    elif [ -z "$version" ]; then
      continue
    elif [[ $line =~ ^###\ (.+)$ ]]; then
      flush_item
      printf '\n  %s:\n' "${BASH_REMATCH[1]}"
    elif [[ $line =~ ^-\ (.+)$ ]]; then
      flush_item
      text=${BASH_REMATCH[1]//\`/}
    elif [[ -n $text && $line =~ ^\ +(.+)$ ]]; then
      local more=${BASH_REMATCH[1]}
      text+=" ${more//\`/}"
    else
      flush_item
    fi
  done < "$changelog"
  end_entry
  if [ $entries -eq 0 ]; then
    echo "$0: no released section (## [VERSION] - YYYY-MM-DD) in $changelog" >&2
    return 1
  fi
}

text=$(convert)
printf '%s\n' "$text" | gzip -9n > "$output.tmp"
mv "$output.tmp" "$output"
