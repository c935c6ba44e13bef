#!/bin/sh
# Door entry for a BBS that hands the door the caller's connected socket as a
# descriptor number: call this script with that number (the BBS's command
# line specifier for the socket handle). The BBS has already done telnet with
# the caller, so the door only needs to know whether to speak it too; most
# BBSes pass the raw data stream, so no ",telnet" here.
#   page-fd.sh SOCKET [MODULE]
# TARNIX: the door command, host options included (default: tarnix).
TARNIX=${TARNIX:-tarnix}
MODULE=${2:-/usr/local/share/tarnix/tarnix.hsc}
$TARNIX --link=fd:"$1" 1 1 1 "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" ;;   # start the BBS's own chat here
  0)  echo "NO ANSWER" ;;        # back to the menu
  *)  echo "PAGER FAILED" ;;
esac
