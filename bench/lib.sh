# Steps shared by the bench scripts that measure the enrolled agent (sourced, not run), on
# top of the whole-program scripts' steps. The caller sets $root (the source folder),
# $build and $work (an empty temporary folder) and defines fail MESSAGE.
. "$root/tests/e2e/road_lib.sh"

# bench_enroll [HARNESS ERR FILE]: a temporary user and devplane (a monitoring policy at
# collection level activity, handing the device a free OTLP port), enrolled through the
# development harness, which is stopped once its hook bridge listened; the program runs
# headless. Sets otlp_port, sock (the hook socket, removed) and devplane_pid.
bench_enroll() {
  road_user
  unset DISPLAY WAYLAND_DISPLAY
  export TARVIK_HEADLESS=1
  otlp_port=$(road_free_port)
  road_devplane activity "$otlp_port"
  sock=$(road_hook_socket)
  road_harness "$@"
  road_enroll > /dev/null
  # The harness's own start bounds the wait: its bridge listens or it ends.
  while kill -0 "$agent_pid" 2>/dev/null; do [ -S "$sock" ] && break; sleep 0.05; done
  [ -S "$sock" ] || fail "the hook bridge did not start"
  road_stop_harness
  rm -f "$sock"
}
