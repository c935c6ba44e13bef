#!/bin/sh
# Door entry for a caller on a real modem: the BBS has the line open and
# passes the port number (1 for /dev/ttyS0). The door watches DCD for the
# carrier and drops DTR to hang up; the line's speed is left as it is.
# LINE names another device instead (LINE=/dev/ttyUSB0, or with ",clocal"
# for a null-modem cable without DCD). NODE, when the BBS's node is not the
# port's number, names it for the log, the events and the console service.
#   page-modem.sh PORT [NODE]
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
$TARNIX ${LINE:+--link=serial:"$LINE"} ${2:+--node="$2"} "$1" 1 1 "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" ;;
  0)  echo "NO ANSWER" ;;
  *)  echo "PAGER FAILED" ;;
esac
