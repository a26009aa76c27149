#!/bin/sh
# Starts the MX40D monitor in its work folder, where it keeps its machine database
# (DATABASE), debug files (DEBUG_SESSION), window places and application log:
# $XDG_DATA_HOME/mx40d, that is ~/.local/share/mx40d unless XDG_DATA_HOME says otherwise.
# The monitor makes the folder on its first start and says so when it cannot use it.
data="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}"
exec /usr/lib/mx40d/mx40d --work-folder "$data/mx40d" "$@"
