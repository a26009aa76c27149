#!/bin/sh
# Starts the MX40D monitor in its work folder, where it keeps its machine database
# (DATABASE), debug files (DEBUG_SESSION), window places and application log:
# $XDG_DATA_HOME/mx40d, that is ~/.local/share/mx40d unless XDG_DATA_HOME (an absolute path)
# says otherwise. The monitor makes the folder on its first start and says in a message box
# when it cannot use it, so a missing home is handed on to it rather than stopping here.
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
case "${XDG_DATA_HOME:-}" in
    /*) data="$XDG_DATA_HOME" ;;
    *) data="${home:-/nonexistent}/.local/share" ;;
esac
exec /usr/lib/mx40d/mx40d --work-folder "$data/mx40d" "$@"
