#!/bin/sh
# Sends the door's result file VORLA.DWN to the caller with ZMODEM (lrzsz's sz).
# The door runs this in its own directory with the caller's line as standard input and
# output; status messages go to standard error, which the sysop sees on the local console.
# When the caller also asked for the dialing directory, the door names the files to send
# (VORLA.DWN VORLADIR.LST) as arguments; with none it is VORLA.DWN alone.
[ $# -gt 0 ] || set -- VORLA.DWN
exec sz -b "$@"
