#!/bin/sh
# Event command for --on-event: a notice to any service Apprise knows
# (Debian package apprise), e.g. APPRISE_URL=tgram://BOT_TOKEN/CHAT_ID.
#   tarnix --on-event=/usr/local/share/doc/tarnix/examples/events/notify-apprise.sh ...
case "$TARNIX_EVENT" in
  page)  body="$TARNIX_CALLER is paging you on node $TARNIX_NODE" ;;
  ended) body="Page on node $TARNIX_NODE ended: $TARNIX_REASON (exit $TARNIX_EXIT)" ;;
  *)     exit 0 ;;
esac
apprise -t "BBS pager" -b "$body" "${APPRISE_URL:?set APPRISE_URL}"
