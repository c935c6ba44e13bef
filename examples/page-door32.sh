#!/bin/sh
# Door entry for a BBS that writes a DOOR32.SYS drop file and leaves the
# caller's socket open for the door (Synchronet's socket I/O doors; Mystic
# writes DOOR32.SYS too, but its documentation does not say that its Linux
# version hands the socket on: check yours). Give this script the drop
# file's path and the node with your BBS's specifiers for them (Synchronet:
# "page-door32.sh %f %#"). The drop file names the socket and whether telnet
# is spoken on it, the caller and the minutes left; the status area shows
# them. SSH callers come through a raw socket that DOOR32.SYS still calls
# telnet: for a door entry that serves them, TELNET=no.
# A BBS that runs as a daemon gives its doors no terminal: then nobody sees
# the page on this machine (the door logs "no local terminal"), and the
# sysop needs the console service (tarnixd, tarnix-console --wait) to see,
# hear and answer it, or SYSOP_TTY naming a terminal the sysop keeps open.
#   page-door32.sh DROPFILE NODE
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
case ${TELNET:-yes} in no) TELNET_OPT=,notelnet ;; *) TELNET_OPT= ;; esac
$TARNIX --link=door32$TELNET_OPT --dropfile="$1" ${2:+--node="$2"} \
  ${SYSOP_TTY:+--local="$SYSOP_TTY"} 1 1 1 "$MODULE"
case $? in
  55) echo "SYSOP ANSWERED" ;;
  0)  echo "NO ANSWER" ;;
  *)  echo "PAGER FAILED" ;;
esac
