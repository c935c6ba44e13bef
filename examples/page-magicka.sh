#!/bin/sh
# Door entry for Magicka BBS, which passes the node first and, for a door in
# socket inheritance mode, the caller's socket second: name this script as
# the door's script in doors.ini, with no arguments of its own. In socket
# mode the socket is the caller's telnet connection (",telnet"), and the
# door's own standard input and output are Magicka's console, never the
# caller. In stdio mode (no SOCKET) the caller is on standard input and
# output. The sysop's screen goes to the terminal named by SYSOP_TTY (in
# socket mode, default: the one this runs on, Magicka's own, SYSOP_TTY=none
# for none; in stdio mode, default none). Magicka's own dorinfo1.def names
# node 1 on every node: the node comes from NODE. What
# happened goes to the file named by RESULT_FILE, else to the system log
# (logger, tag tarnix): in stdio mode standard output is the caller's.
#   page-magicka.sh NODE [SOCKET]
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
report() {
  if [ -n "$RESULT_FILE" ]; then
    echo "$1" >> "$RESULT_FILE"
  else
    logger -t tarnix -- "node ${NODE:-?}: page-magicka.sh: $1" 2>/dev/null
  fi
}
NODE=$1
SOCKET=$2
if [ -n "$SOCKET" ]; then
  $TARNIX --link=fd:"$SOCKET",telnet --node="$NODE" ${SYSOP_TTY:+--local="$SYSOP_TTY"} \
    1 1 1 "$MODULE"
else
  $TARNIX --link=stdio --node="$NODE" --local="${SYSOP_TTY:-none}" 1 1 1 "$MODULE"
fi
case $? in
  55) report "SYSOP ANSWERED" ;;
  0)  report "NO ANSWER" ;;
  *)  report "PAGER FAILED" ;;
esac
