#!/bin/sh
# Event command for --on-event: a push notice through ntfy (curl).
#   NTFY_URL=https://ntfy.example.org/SECRET-TOPIC \
#   tarnix --on-event=/usr/local/share/doc/tarnix/examples/events/notify-ntfy.sh ...
# NTFY_URL: your own topic's URL (a topic name nobody can guess, or your own
# server with access control): the notice carries the caller's name. Without
# it nothing is sent. The caller's name comes from the environment, always
# quoted, never part of a command.
[ "$TARNIX_EVENT" = page ] || exit 0
if [ -z "${NTFY_URL:-}" ]; then
  echo "notify-ntfy: NTFY_URL is not set; no notice sent" >&2
  exit 0
fi
curl -fsS --max-time 20 -H "Title: Page on node $TARNIX_NODE" \
  -d "$TARNIX_CALLER wants to chat" "$NTFY_URL"
