# A private X session for the desktop tests, the screenshots and the start benchmark; sourced,
# not run. Needs bash.
#
#   x_session_start FOLDER [GEOMETRY]
#       Starts Xvfb on a free display (default screen 1024x768x24) and the openbox window
#       manager, and waits until both answer. Exports DISPLAY, and HOME, XDG_RUNTIME_DIR (0700),
#       XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and KELVANE_CONFIG_DIR inside FOLDER, so
#       nothing of the user's own settings is read or changed. Logs go to FOLDER/logs. Returns
#       non-zero (with a message) when either does not start within 20 s.
#   x_session_stop
#       Ends the window manager and the X server.
#   x_wait_for SECONDS COMMAND...
#       Runs COMMAND every 50 ms until it succeeds (0) or SECONDS pass (1).
#   x_client_window NAME [ID...]
#       Prints the id of a window of the window manager's client list (a program's top-level
#       window, shown or not) named exactly NAME that is none of the IDs.
#   x_visible_window NAME [ID...]
#       The same, for a client window that is viewable.
#   x_wait_window NAME [ID...]
#       x_visible_window, waited for up to 20 s.
#
# The caller ends the session (x_session_stop) in its own exit trap.

x_session_pids=()

x_wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  while :; do
    if "$@"; then return 0; fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The windows of the window manager's client list, one decimal id a line.
x_client_windows() {
  local id
  for id in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    echo $((id))
  done
}

# x_find_window viewable|any NAME [ID...]
x_find_window() {
  local state=$1 name=$2
  shift 2
  local id other skip
  for id in $(x_client_windows); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$name" ] || continue
    skip=0
    for other in "$@"; do [ "$id" = "$other" ] && skip=1; done
    [ "$skip" = 0 ] || continue
    if [ "$state" = viewable ]; then
      xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" || continue
    fi
    echo "$id"
    return 0
  done
  return 1
}

x_client_window() { x_find_window any "$@"; }
x_visible_window() { x_find_window viewable "$@"; }

x_wait_window() { x_wait_for 20 x_visible_window "$@"; }

x_session_start() {
  local folder=$1 geometry=${2:-1024x768x24}
  local logs="$folder/logs" display_number=""
  mkdir -p "$logs"
  # Xvfb picks a free display number itself and writes it to the pipe once it takes clients.
  rm -f "$folder/display"
  mkfifo "$folder/display" || return 1
  Xvfb -displayfd 5 -screen 0 "$geometry" -nolisten tcp -noreset 5>"$folder/display" \
    >"$logs/xvfb.log" 2>&1 &
  x_session_pids+=($!)
  if ! read -r -t 20 display_number <"$folder/display" || [ -z "$display_number" ]; then
    echo "Xvfb did not start (see $logs/xvfb.log)" >&2
    return 1
  fi
  export DISPLAY=":$display_number"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS
  export HOME="$folder/home" XDG_RUNTIME_DIR="$folder/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache" KELVANE_CONFIG_DIR="$folder/config"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$KELVANE_CONFIG_DIR"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  x_session_pids+=($!)
  if ! x_wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
  then
    echo "openbox did not take over the display (see $logs/openbox.log)" >&2
    return 1
  fi
}

x_session_stop() {
  local pid
  # Either may have ended already; callers may run under set -e.
  for pid in "${x_session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${x_session_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  x_session_pids=()
}
