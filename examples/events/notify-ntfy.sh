#!/bin/sh
# Event command for --on-event: a push notice through ntfy (curl).
#   tarnix --on-event=/usr/local/share/doc/tarnix/examples/events/notify-ntfy.sh ...
# NTFY_URL: your topic (default https://ntfy.sh/my-bbs-pager). The caller's
# name comes from the environment, always quoted, never part of a command.
[ "$TARNIX_EVENT" = page ] || exit 0
curl -fsS --max-time 20 -H "Title: Page on node $TARNIX_NODE" \
  -d "$TARNIX_CALLER wants to chat" "${NTFY_URL:-https://ntfy.sh/my-bbs-pager}"
