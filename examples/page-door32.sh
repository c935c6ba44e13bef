#!/bin/sh
# Door entry for a BBS that writes a DOOR32.SYS drop file and leaves the
# caller's socket open for the door (Mystic BBS and Synchronet can both do
# so: give this script the drop file's path with your BBS's specifier for
# it). The drop file names the socket and whether telnet is spoken on it,
# the node, the caller and the minutes left; the status area shows them.
#   page-door32.sh DROPFILE
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
$TARNIX --link=door32 --dropfile="$1" 1 1 1 "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" ;;
  0)  echo "NO ANSWER" ;;
  *)  echo "PAGER FAILED" ;;
esac
