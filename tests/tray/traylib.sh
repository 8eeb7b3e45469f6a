# SPDX-License-Identifier: MIT
# Shared by the tray's end-to-end scripts: a private Xvfb with trayer as the
# system tray, `velvora --demo` in it on a private session bus, and the ways
# a person reaches it (the docked icon, its menu). Sourced, not run.
# Needs $artifacts (kept after the run) and $scratch (removed) set by the caller.

fail() {
  echo "${testName:-tray test}: $*" >&2
  [ -f "$artifacts/velvora.log" ] && tail -n 30 "$artifacts/velvora.log" >&2
  exit 1
}

requireTools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || fail "$tool is missing (scripts/bootstrap installs it)"
  done
}

pids=()
groups=()
cleanupTray() {
  local group pid
  for group in "${groups[@]}"; do kill -TERM -- "-$group" 2> /dev/null; done
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$scratch"
}

# Polls a condition every 0.2 s for up to $1 seconds.
waitFor() {
  local limit=$(($1 * 5)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Xvfb on a free display, then trayer holding the tray selection.
startDisplayAndTray() {
  startDisplay
  startTray
}

startDisplay() {
  # -noreset: no server reset when the last client leaves, during which a
  # client that connects is refused.
  # The display number Xvfb writes is read only once it is a whole line: the
  # file of an earlier display may still be there until the new one opens it.
  rm -f "$scratch/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$scratch/display" 2> "$artifacts/xvfb.log" &
  xvfbPid=$!
  pids+=($xvfbPid)
  waitFor 10 grep -qx '[0-9][0-9]*' "$scratch/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$scratch/display")"
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  rootWindow=$(xwininfo -root | awk '/Window id:/ {print $4}')
}

startTray() {
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false \
    > "$artifacts/trayer.log" 2>&1 &
  pids+=($!)
  waitFor 10 xdotool search --class trayer > /dev/null || fail "the tray host did not start"
  sleep 0.5 # it takes the tray selection right after mapping its window
}

# libxkbcommon-x11 hands strndup() an X reply's atom name, which is not
# NUL-terminated; strndup stops at its length, but AddressSanitizer's strict
# string checks read on to the terminator and flag the system library.
relaxStrictStringChecks() {
  if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
  fi
}

# A session bus that starts nothing by itself. The desktop's own session bus
# configuration makes GTK and Qt start the accessibility bus on first contact:
# a launcher, a second dbus-daemon and a registry outside our process groups,
# which on a loaded machine can hold a GTK client's start-up for the whole
# D-Bus call timeout. Prints the configuration file's path.
quietBusConfig() {
  cat > "$scratch/session-bus.conf" << EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=$scratch</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
  echo "$scratch/session-bus.conf"
}

# Starts `velvora --demo` (plus any arguments) with a trace on standard error;
# sets velvoraGroup (the process group) and velvoraLauncher (the pid whose exit
# status is velvora's).
startVelvora() {
  relaxStrictStringChecks
  local busConfig
  busConfig=$(quietBusConfig)
  setsid env VELVORA_TRACE=1 dbus-run-session --config-file="$busConfig" -- "$velvora" --demo "$@" \
    > "$artifacts/velvora.out" 2> "$artifacts/velvora.log" &
  velvoraLauncher=$!
  velvoraGroup=$velvoraLauncher
  groups+=($velvoraGroup)
}

velvoraPid() { pgrep -g "$velvoraGroup" -x velvora | head -n 1; }
velvoraRunning() { [ -n "$(velvoraPid)" ]; }

# An icon window of velvora's that the tray has taken in (its parent is no longer the root).
dockedIcon() {
  local window parent
  for window in $(xdotool search --classname velvora 2> /dev/null); do
    parent=$(xwininfo -id "$window" -tree 2> /dev/null | awk '/Parent window id:/ {print $4}')
    if [ -n "$parent" ] && [ "$parent" != "$rootWindow" ] &&
      xwininfo -id "$window" | grep -q 'Map State: IsViewable'; then
      echo "$window"
      return 0
    fi
  done
  return 1
}
hasDockedIcon() { dockedIcon > /dev/null; }

waitForDockedIcon() {
  waitFor 30 hasDockedIcon || {
    grep -q 'no system tray was found' "$artifacts/velvora.log" && fail "velvora found no system tray"
    fail "the tray icon never docked"
  }
  icon=$(dockedIcon)
}

# The open menu: a visible pop-up window of velvora's (one the window manager
# would not manage) other than the icon, tall enough to be the menu, not a
# tooltip. Prints its id.
openMenuWindow() {
  local window info height
  grep -q 'first menu build' "$artifacts/velvora.log" || return 1
  for window in $(xdotool search --onlyvisible --classname velvora 2> /dev/null); do
    [ "$window" = "$icon" ] && continue
    info=$(xwininfo -id "$window" -all 2> /dev/null) || continue
    grep -q 'Override Redirect State: yes' <<< "$info" || continue
    height=$(awk '/Height:/ {print $2}' <<< "$info")
    [ "${height:-0}" -gt 100 ] && echo "$window" && return 0
  done
  return 1
}

# A visible window of velvora's titled $1 that is neither the icon nor a
# pop-up: a dialog or an alert. Prints its id.
dialogWindow() {
  local window
  for window in $(xdotool search --onlyvisible --name "^$1\$" 2> /dev/null); do
    [ "$window" = "${icon:-}" ] && continue
    xwininfo -id "$window" -all 2> /dev/null | grep -q 'Override Redirect State: no' || continue
    echo "$window"
    return 0
  done
  return 1
}
hasDialog() { dialogWindow "$1" > /dev/null; }
hasNoDialog() { ! hasDialog "$1"; }
menuIsOpen() { openMenuWindow > /dev/null; }
menuIsClosed() { ! menuIsOpen; }

# A left click on the docked icon; the menu must open.
openMenu() {
  xdotool mousemove --window "$icon" 8 8 click 1
  waitFor 15 menuIsOpen || fail "a click on the icon did not open the menu"
  sleep 0.3
}
