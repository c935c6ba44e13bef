#!/bin/sh
# Door entry for a BBS that hands the door the caller's connected socket as a
# descriptor number and passes the node number beside it, as two positional
# arguments (Synchronet: a native external program with socket I/O, command
# line "page-fd.sh %H %#"). A telnet caller's socket is the caller's own
# telnet connection, so the door speaks telnet on it (",telnet"). SSH
# callers come through a raw socket (Synchronet's and Mystic's SSH
# passthru): for a door entry that serves them, TELNET=no.
# Give NODE always: the door reports to the log, the events and the console
# service on it (without it, on node 1).
#   page-fd.sh SOCKET NODE
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
case ${TELNET:-yes} in no) TELNET_OPT= ;; *) TELNET_OPT=,telnet ;; esac
$TARNIX --link=fd:"$1"$TELNET_OPT ${2:+--node="$2"} 1 1 1 "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" ;;   # start the BBS's own chat here
  0)  echo "NO ANSWER" ;;        # back to the menu
  *)  echo "PAGER FAILED" ;;
esac
