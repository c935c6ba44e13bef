#!/bin/sh
# Door entry for a BBS that runs native doors on a pseudo-terminal (the
# caller on standard input and output). The sysop's screen goes to another
# terminal the sysop keeps open, named by SYSOP_TTY (or none).
#   page-stdio.sh [ANSI] [MODULE]
# TARNIX: the door command, host options included (default: tarnix).
TARNIX=${TARNIX:-tarnix}
MODULE=${2:-/usr/local/share/tarnix/tarnix.hsc}
$TARNIX --link=stdio --local="${SYSOP_TTY:-none}" 1 1 "${1:-1}" "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" ;;
  0)  echo "NO ANSWER" ;;
  *)  echo "PAGER FAILED" ;;
esac
