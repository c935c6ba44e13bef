#!/bin/sh
# Door entry for a BBS that opens a TCP port for each door run and lets the
# door connect back to it (the BBS's specifier for that port as argument).
#   page-connect.sh PORT [MODULE]
# TARNIX: the door command, host options included (default: tarnix).
TARNIX=${TARNIX:-tarnix}
MODULE=${2:-/usr/local/share/tarnix/tarnix.hsc}
$TARNIX --link=connect:127.0.0.1:"$1" 1 1 1 "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" ;;
  0)  echo "NO ANSWER" ;;
  *)  echo "PAGER FAILED" ;;
esac
