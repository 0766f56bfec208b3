# shellcheck shell=bash
# The runner of windows/tests.sh's list of stages, sourced after windows/env.sh:
#
#   stage NAME COMMAND...      runs alone, its output shown as it comes;
#   parallel NAME COMMAND...   runs at once with the parallel lines next to it in the list; the
#                              group is waited for at the next `stage` line or at `stages_done`;
#   stages_done                waits for the last group, prints every stage's time, and exits
#                              non-zero if a stage failed.
#
# A parallel stage's output goes to a file of its own and is shown whole, in the list's order, as
# soon as it and the stages before it in its group have ended. Each runs in a session of its own,
# so that Ctrl-C (or the end of this shell) ends its whole process tree and nothing else.

STAGE_LOGS="$WIN_BUILD/stage-logs"
rm -rf "$STAGE_LOGS"
stage_timings=()
stage_failures=()
group_names=()
group_pids=()
group_logs=()
group_starts=()

stage() {
  local name=$1 started
  shift
  wait_for_group
  [ ${#stage_failures[@]} -eq 0 ] || report_stages
  started=$(date +%s.%N)
  echo "== windows stage: $name"
  if "$@"; then
    stage_timings+=("$name: $(seconds_since "$started") s")
  else
    stage_failures+=("$name")
    stage_timings+=("$name: failed after $(seconds_since "$started") s")
    report_stages
  fi
}

parallel() {
  local name=$1 log
  shift
  mkdir -p "$STAGE_LOGS"
  log="$STAGE_LOGS/$(printf '%02d' "${#stage_timings[@]}")-${#group_names[@]}.log"
  [ ${#group_names[@]} -gt 0 ] || echo "== windows stages at once: see each one's output below when it ends"
  group_names+=("$name")
  group_logs+=("$log")
  group_starts+=("$(date +%s.%N)")
  # The end is stamped by the stage's own shell, so that its time is its own and not the time at
  # which it was waited for.
  # shellcheck disable=SC2094  # the stage's shell writes "$log.end", not the log it is given as $0
  setsid -w bash -c '"$@"; status=$?; date +%s.%N >"$0.end"; exit $status' "$log" "$@" </dev/null >"$log" 2>&1 &
  group_pids+=($!)
}

wait_for_group() {
  local i status
  for i in "${!group_pids[@]}"; do
    status=0
    wait "${group_pids[$i]}" || status=$?
    echo "== windows stage: ${group_names[$i]} (at once with the others of its group)"
    cat "${group_logs[$i]}"
    local took="?"
    [ -f "${group_logs[$i]}.end" ] && took=$(python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.1f}")' \
      "${group_starts[$i]}" "$(cat "${group_logs[$i]}.end")")
    if [ "$status" -ne 0 ]; then
      stage_failures+=("${group_names[$i]}")
      stage_timings+=("${group_names[$i]}: failed (exit status $status) after $took s")
    else
      stage_timings+=("${group_names[$i]}: $took s")
    fi
  done
  group_names=() group_pids=() group_logs=() group_starts=()
}

stages_done() {
  wait_for_group
  report_stages
}

# Every stage's time; exits non-zero when a stage failed.
report_stages() {
  echo "== windows stages done:"
  printf '   %s\n' "${stage_timings[@]}"
  if [ ${#stage_failures[@]} -gt 0 ]; then
    printf 'windows stage failed: %s\n' "${stage_failures[@]}" >&2
    exit 1
  fi
}

# Ends the running group's stages, each with everything it started.
stop_running_stages() {
  local pid
  for pid in "${group_pids[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
}

# Ctrl-C, a TERM or the end of this shell ends the running stages too: in sessions of their own,
# a terminal's Ctrl-C does not reach them. The display that windows/tests.sh may have started goes
# with them (this replaces the trap that started it).
trap 'stop_running_stages; exit 130' INT
trap 'stop_running_stages; exit 143' TERM
trap 'stop_running_stages; [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true' EXIT
