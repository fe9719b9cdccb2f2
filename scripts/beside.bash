# Sourced by scripts/test and scripts/tsan: work run beside tests that must not feel it.

# beside_start LOG COMMAND [ARG...] starts COMMAND in the background at the lowest priority,
# its output in LOG. It runs in a session of its own, which a failing or stopped caller ends
# with all its processes. The kernel may schedule that session as one group beside the
# caller's (autogroups): the group gets the lowest priority too, else it would take half
# the processors whatever the command's own niceness. One at a time.
beside_start() {
  local log=$1
  shift
  setsid bash -c 'echo 19 2>/dev/null >/proc/self/autogroup; exec nice -n 19 "$@"' beside "$@" \
    >"$log" 2>&1 </dev/null &
  beside_pid=$!
  trap 'kill -TERM -- "-$beside_pid" 2>/dev/null || true' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# beside_wait waits for it and returns its exit status.
beside_wait() {
  local status=0
  wait "$beside_pid" || status=$?
  trap - EXIT HUP INT TERM
  return "$status"
}
