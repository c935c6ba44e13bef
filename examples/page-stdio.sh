#!/bin/sh
# Door entry for a BBS that runs native doors on a pseudo-terminal, the
# caller on standard input and output (ENiGMA½: an abracadabra door with
# "io: stdio", args ["1", "{node}"]). The sysop's screen goes to another
# terminal the sysop keeps open, named by SYSOP_TTY (or none). Give NODE
# always: a DORINFO name cannot tell nodes past 9 apart.
# ENiGMA½ gives the door one terminal as standard input, output and error,
# all the caller's screen: the door then writes nothing to standard error
# (its lines go to the system log), and what happened goes to the file
# named by RESULT_FILE, else to the system log (logger, tag tarnix).
#   page-stdio.sh ANSI NODE
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
report() {
  if [ -n "$RESULT_FILE" ]; then
    echo "$1" >> "$RESULT_FILE"
  else
    logger -t tarnix -- "node ${NODE:-?}: page-stdio.sh: $1" 2>/dev/null
  fi
}
NODE=$2
$TARNIX --link=stdio --local="${SYSOP_TTY:-none}" ${NODE:+--node="$NODE"} 1 1 "${1:-1}" "$MODULE"
case $? in
  55) report "SYSOP ANSWERED" ;;
  0)  report "NO ANSWER" ;;
  *)  report "PAGER FAILED" ;;
esac
