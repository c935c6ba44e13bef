#!/bin/sh
# Try the door from a telnet client: it waits for one caller on a port of
# this machine (loopback only), e.g. `telnet localhost 2323`.
#   page-telnet-test.sh [PORT]
# TARNIX: the door command, host options included (default: tarnix).
# MODULE: the module to play (default: the bundled one).
TARNIX=${TARNIX:-tarnix}
MODULE=${MODULE:-/usr/local/share/tarnix/tarnix.hsc}
$TARNIX --link=listen:"${1:-2323}",utf8 1 1 1 "$MODULE"
echo "tarnix ended with exit code $?"
