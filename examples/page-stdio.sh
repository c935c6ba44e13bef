#!/bin/sh
# Door entry for a BBS that runs native doors on a pseudo-terminal, the
# caller on standard input and output (ENiGMA½: an abracadabra door with
# "io: stdio", args ["1", "{node}"]). The sysop's screen goes to another
# terminal the sysop keeps open, named by SYSOP_TTY (or none). Standard
# output is the caller's line, so what happened goes to standard error.
#   page-stdio.sh [ANSI] [NODE]
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
$TARNIX --link=stdio --local="${SYSOP_TTY:-none}" ${2:+--node="$2"} 1 1 "${1:-1}" "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" >&2 ;;
  0)  echo "NO ANSWER" >&2 ;;
  *)  echo "PAGER FAILED" >&2 ;;
esac
