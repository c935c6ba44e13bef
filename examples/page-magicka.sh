#!/bin/sh
# Door entry for Magicka BBS, which passes the node first and, for a door in
# socket inheritance mode, the caller's socket second: name this script as
# the door's script in doors.ini, with no arguments of its own. In socket
# mode the socket is the caller's telnet connection (",telnet"), and the
# door's own standard input and output are Magicka's, never the caller's.
# In stdio mode (no SOCKET) the caller is on standard input and output.
# Magicka writes dorinfo1.def on every node: the node comes from NODE.
# The sysop's screen goes to the terminal named by SYSOP_TTY (socket mode:
# by default the one this runs on, SYSOP_TTY=none for none; stdio mode: by
# default none). What happened goes to the file named by RESULT_FILE, else
# to the system log (logger, tag tarnix): in stdio mode standard output is
# the caller's.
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
