#!/bin/sh
# SPDX-License-Identifier: MIT
# ZMODEM for a host that changes the door's bytes on their way to the caller: a pty pump or a
# host that turns every LF into CR LF (WWIV's pty chains, ENiGMA in both its io modes) breaks
# ZMODEM's binary frames, so every control character is sent escaped (sz -e). Copy this over
# the door directory's ZSEND.BAT. Like the sample's, it sends the files the door names (the
# result file and the dialing directory), or VORLA.DWN alone when it names none.
[ $# -gt 0 ] || set -- VORLA.DWN
exec sz -e -b "$@"
