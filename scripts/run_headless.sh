#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, one 1920x1080x24 screen) for machines
# without a display: run.sh uses it when DISPLAY is unset.
# - The server runs in a session of its own, so a Ctrl-C in the terminal (SIGINT to the
#   terminal's foreground process group) reaches the command alone: the program ends as
#   it ends on SIGINT (the editor saves its files) instead of losing its display first.
# - A terminal closed under it (SIGHUP to the same group) reaches the command too; this
#   shell then waits for the command to end, saves and all, before it stops the server.
# - The server takes the first free display number from 99 on; one line on standard
#   error names it, says that nothing is shown, and, unless the command's arguments
#   hold -record, how to have the frames written instead.
# - The server is stopped once the command has ended, however it ended. The exit code is
#   the command's.
set -euo pipefail

if [ "$#" = 0 ]; then
  echo "usage: run_headless.sh PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi

server=""
server_started=""
# The server's state and start time (clock ticks after boot) as the system has them:
# "<state> <start time>", or a failure when no process has its number.
server_stat() {
  local stat
  stat=$(cat "/proc/$server/stat" 2>/dev/null) || return 1
  # The fields after the command's name, which may hold blanks: the state first, the
  # start time twentieth.
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "$1 ${20}"
}
# True while the server this shell started runs, as the system says: a process under
# its number that started when it did and has not ended (a zombie has). Neither the
# shell's list of jobs, which can still hold a server that ended as a hangup reached the
# shell, nor the number alone, which the system can give to another process once the
# server is reaped (a kill must never reach that one), is enough.
server_running() {
  [ -n "$server" ] && [ -n "$server_started" ] || return 1
  local state started
  read -r state started <<<"$(server_stat)" || return 1
  [ "$started" = "$server_started" ] && [ "$state" != Z ]
}
stop_server() {
  if server_running; then
    kill "$server" 2>/dev/null || true
    # A signal (the server's own SIGUSR1 at its reset) can end a wait early, and a wait
    # for a server the shell has reaped already ends at once: wait until it is gone.
    while server_running; do wait "$server" 2>/dev/null || sleep 0.05; done
  fi
  # Reaped, unless the shell did that already.
  if [ -n "$server" ]; then wait "$server" 2>/dev/null || true; fi
}
trap stop_server EXIT

# The first display number from 99 on without a lock file, as xvfb-run picks one (the
# server's own lock settles a race with another picker: the loser ends, and the next
# number is tried). The server, started with SIGUSR1 ignored, sends SIGUSR1 to this
# shell once it accepts connections.
number=99
ready=0
trap 'ready=1' USR1
while :; do
  while [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  # In a session of its own: it neither belongs to the terminal's foreground process
  # group nor gets the terminal's hangup.
  (trap '' USR1; exec setsid Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp </dev/null >/dev/null 2>&1) &
  server=$!
  server_started=$(server_stat | cut -d ' ' -f 2) || server_started=""
  while [ "$ready" = 0 ] && server_running; do sleep 0.05; done
  if [ "$ready" = 1 ]; then break; fi
  wait "$server" 2>/dev/null || true
  server=""
  number=$((number + 1))
  if [ "$number" -gt 199 ]; then
    echo "run_headless.sh: Xvfb did not start on any display from :99 to :199" >&2
    exit 1
  fi
done
# The trap stays: the server signals again after every reset (when its last client
# leaves), which would otherwise end this shell before it stops the server.
display=":$number"
export DISPLAY="$display"
recording=0
for arg in "${@:2}"; do
  if [ "${arg,,}" = "-record" ]; then recording=1; fi
done
if [ "$recording" = 1 ]; then
  echo "No display: running on Xvfb (display $display), which shows nothing to anyone. -record writes every frame as a PNG file under !frames/ (docs/production.md says how to turn them into a video)." >&2
else
  echo "No display: running on Xvfb (display $display), which shows nothing to anyone. Add -record to write every frame as a PNG file under !frames/ (docs/production.md says how to turn them into a video)." >&2
fi

# Not exec: the server is stopped after the command. Bash waits for it through a
# Ctrl-C, which the command handles. A hangup would end this shell at once, and its
# exit would stop the server under the program's exit saves: caught, it waits for the
# command like a Ctrl-C (a caught signal is at its default again in the command).
trap ':' HUP
status=0
"$@" || status=$?
exit "$status"
