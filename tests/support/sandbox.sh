# Starting quaylock-sandbox from a shell script (sourced by the demo, the screenshots and the
# benchmarks): the program in the background, its start line read and taken apart. The caller
# stops it by the recorded process id, as it does everything it starts.

# sandbox_start DIR PROGRAM [ARGS...]: starts PROGRAM with ARGS (the sandbox listens on a free
# loopback port unless ARGS say --listen), its standard output in DIR/sandbox.out and its
# request log in $sandbox_log (DIR/sandbox.log unless set; /dev/null where writing it would
# cost a benchmark). Waits up to 10 s for the start line
#   quaylock-sandbox listening on URL api-key KEY
# and sets sandbox_pid, sandbox_url and sandbox_key. On failure it says why on standard error
# and returns 1 (sandbox_pid is set as soon as the program started).
sandbox_start() {
  local dir=$1 program=$2
  shift 2
  local log=${sandbox_log:-$dir/sandbox.log}
  # Made here: the background job's own redirection may come after the first read below.
  : >"$dir/sandbox.out"
  "$program" "$@" >"$dir/sandbox.out" 2>"$log" &
  sandbox_pid=$!
  local line="" _
  for _ in $(seq 200); do
    # read succeeds only on a whole line, so a line still being written is not taken.
    IFS= read -r line <"$dir/sandbox.out" && break
    line=""
    kill -0 "$sandbox_pid" 2>/dev/null || break
    sleep 0.05
  done
  local start='^quaylock-sandbox listening on (http://[^ ]+) api-key ([^ ]+)$'
  if [[ $line =~ $start ]]; then
    sandbox_url=${BASH_REMATCH[1]}
    sandbox_key=${BASH_REMATCH[2]}
    return 0
  fi
  printf 'the sandbox did not start%s\n' "${line:+ (it printed: $line)}" >&2
  [[ -f $log ]] && cat "$log" >&2
  return 1
}
