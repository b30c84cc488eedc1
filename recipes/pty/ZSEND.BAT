#!/bin/sh
# ZMODEM for a host that runs its doors in a pty and pumps the pty's bytes to the caller: such
# a pump may turn LF into CR LF or eat other control characters, so every control character
# is sent escaped (sz -e). Copy this over the door directory's ZSEND.BAT.
exec sz -e -b VORLA.DWN
