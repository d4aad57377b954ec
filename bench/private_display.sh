# Sourced by the bench scripts that run the program under an X server of their own.
# start_private_display starts Xvfb (1920x1080x24, no TCP) on the first free display
# number from 99, exports DISPLAY, sets xvfb_pid (the caller's clean-up kills it) and
# returns once the server's socket is there (or after 10 s).
start_private_display() {
  local display=99
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
}
