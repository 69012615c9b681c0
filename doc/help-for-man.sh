#!/bin/sh
# Runs a program with the given option and rewrites the usage lines of what it prints into the
# form the manual page generator recognises: the wrapped usage joined into one "Usage:" line and
# every further form given as an "or:" line. The rest passes unchanged.
# Usage: help-for-man.sh PROGRAM OPTION
"$1" "$2" | awk '
    NR == 1 && sub(/^usage: /, "Usage: ") { usage = 1; line = $0; next }
    usage && /^ +\[/ { sub(/^ +/, " "); line = line $0; next }
    usage && /^ +[^ []/ { print line; sub(/^ +/, ""); line = "  or: " $0; next }
    usage { print line; usage = 0 }
    { print }
    END { if (usage) print line }'
