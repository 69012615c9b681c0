#!/bin/sh
# usage: bounded_run.sh SECONDS COMMAND [ARG...]
# Runs COMMAND and passes on its exit status. A run that outlives SECONDS is reported on stderr
# with what each of its processes was doing (the process tree, and every thread's stack where
# gdb is installed), then ended: status 124. COMMAND reads nothing: its input is /dev/null.
limit=$1
shift
"$@" </dev/null &
pid=$!
ticks=0
while kill -0 "$pid" 2>/dev/null; do
  if [ "$ticks" -ge $((limit * 5)) ]; then
    descendants() {
      for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
      done
    }
    all="$pid $(descendants "$pid")"
    {
      echo "bounded_run.sh: still running after $limit s: $*"
      ps -o pid,ppid,stat,etime,args -p "$(echo $all | tr ' ' ',')"
      if command -v gdb >/dev/null; then
        for p in $all; do
          echo "== process $p: $(tr '\0' ' ' </proc/"$p"/cmdline 2>/dev/null)"
          gdb -p "$p" -batch -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(#|Thread)'
        done
      fi
    } >&2
    kill -KILL $all 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 124
  fi
  sleep 0.2
  ticks=$((ticks + 1))
done
wait "$pid"
