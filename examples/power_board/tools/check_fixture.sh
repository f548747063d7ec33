#!/bin/sh
# The fixture self-check of one bay: a shell-command phase. Exit status 0
# passes the phase, anything else fails it. A real check would probe the
# fixture's relays and the board's presence pin.
echo "fixture self-check: relays ok, board present"
exit 0
