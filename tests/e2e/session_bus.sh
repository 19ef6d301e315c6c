# SPDX-License-Identifier: GPL-3.0-or-later
# A private session bus for the scripts of tests/e2e, sourced after
# listener_env.sh: le_start_session_bus starts a dbus-daemon in $le_dir and
# exports DBUS_SESSION_BUS_ADDRESS, which the player then uses (and only
# the processes started after it). The daemon is stopped with the others.
le_start_session_bus() {
  local address=unix:path=$le_dir/session-bus
  le_start session-bus dbus-daemon --session --nofork --nopidfile --address="$address"
  local pid=$LE_PID
  export DBUS_SESSION_BUS_ADDRESS=$address
  le_wait_for 15 dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId ||
    le_die "the session bus did not start: $(cat "$le_dir/session-bus.log")"
  le_alive "$pid" || le_die "the session bus ended: $(cat "$le_dir/session-bus.log")"
}
