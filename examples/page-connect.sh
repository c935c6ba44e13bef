#!/bin/sh
# Door entry for a BBS that opens a TCP port for each door run and lets the
# door connect back to it (ENiGMA½: an abracadabra door with "io: socket",
# args ["{srvPort}", "{node}"]). The BBS does telnet with the caller and
# passes the data stream: no ",telnet". The sysop's screen goes to the
# terminal named by SYSOP_TTY (default: the one this runs on). Give NODE
# always: a DORINFO name cannot tell nodes past 9 apart.
#   page-connect.sh PORT NODE
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
$TARNIX --link=connect:127.0.0.1:"$1" ${SYSOP_TTY:+--local="$SYSOP_TTY"} ${2:+--node="$2"} \
  1 1 1 "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" >&2 ;;
  0)  echo "NO ANSWER" >&2 ;;
  *)  echo "PAGER FAILED" >&2 ;;
esac
