#!/usr/bin/env bash
# The door's own code reaches the host only through the seam: a file in
# src/pager, src/door, src/chat or src/sound may include the standard
# library (<...> headers without a directory or a .h of a host library),
# its own folders and src/host, and nothing else. The other way round, the
# back ends in src/platform (and the service, the protocol and the client)
# reach the door only through src/host too: none of them includes a header
# of the door's own folders. And a folder's private/ headers are included
# only from that folder and its tests. Prints each offending line and fails
# when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
own='pager|door|chat|sound|host'
status=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}; rest=${rest#*:}
  inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$rest")
  case "$inc" in
    \"*\")
      path=${inc#\"}; path=${path%\"}
      [[ "$path" =~ ^($own)/(private/)?[A-Za-z0-9_]+\.h$ ]] && continue ;;
    \<*\>)
      path=${inc#<}; path=${path%>}
      # The C++ standard library: no directory, no extension (<cstdio>,
      # <vector>). C headers with .h and anything with a directory are the
      # host's (termios.h, sys/ioctl.h, SDL.h, boost/asio.hpp).
      [[ "$path" =~ ^[a-z_]+$ ]] && continue ;;
  esac
  echo "seam broken: $file: $rest"
  status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' src/pager src/door src/chat src/sound src/host)
while IFS= read -r hit; do
  echo "seam broken from the host side: ${hit%%:*}: ${hit#*:*:}"
  status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(pager|door|chat|sound)/' \
  src/platform src/protocol src/service src/client || true)
# A folder's private/ headers are its own: only that folder and its tests
# (the same path under tests/) include them.
while IFS= read -r hit; do
  file=${hit%%:*}
  inc=$(grep -oE '"[^"]*/private/[^"]*"' <<<"${hit#*:*:}" || true)
  inc=${inc//\"/}
  folder=${inc%%/private/*}
  case "$file" in
    src/"$folder"/*|tests/"$folder"/*) continue ;;
  esac
  echo "private header included from outside src/$folder: $file: ${hit#*:*:}"
  status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/private/' \
  src tests fuzz bench tools || true)
[ $status -eq 0 ] && echo "seam holds: the door's own folders include only the standard library, themselves and src/host, and the back ends include none of the door's headers; private headers stay in their folders"
exit $status
