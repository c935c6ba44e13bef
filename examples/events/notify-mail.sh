#!/bin/sh
# Event command for --on-event: a mail to the sysop (mail(1), e.g. from the
# Debian package bsd-mailx), only when nobody answered.
#   tarnix --on-event=/usr/local/share/doc/tarnix/examples/events/notify-mail.sh ...
[ "$TARNIX_EVENT" = ended ] || exit 0
[ "$TARNIX_REASON" = "no answer" ] || exit 0
printf '%s paged you on node %s and nobody answered.\n' "$TARNIX_CALLER" "$TARNIX_NODE" |
  mail -s "Missed page on node $TARNIX_NODE" "${SYSOP_MAIL:-root}"
