# Shared by the sandbox benchmarks (sourced): the release build, a scratch folder, free
# loopback ports and a sandbox started in the background. Everything started here is stopped
# by the EXIT trap, by the process ids recorded when it was started.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { printf '%s\n' "$*" >&2; }
die() { say "$(basename "$0"): $*"; exit 1; }
# The API's paths start here (src/base/api_path.h); the wrk scripts read it from the environment.
export BENCH_API_PREFIX=/api/delivery/external/v1

# Builds `targets...` in the release preset (or in BENCH_BUILD_DIR) and sets $build.
build_release() {
  if [[ -n "${BENCH_BUILD_DIR:-}" ]]; then
    build=$(cd "$BENCH_BUILD_DIR" && pwd)
    cmake --build "$build" -j 2 --target "$@" >/dev/null
  else
    (cd "$root" && cmake --preset release >/dev/null &&
       cmake --build --preset release -j 2 --target "$@" >/dev/null)
    build=$root/build/release
  fi
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
    die "$build is not a Release build"
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quaylock-bench.XXXXXX")
started_pids=()
cleanup() {
  local p
  for p in "${started_pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    port_in_use "$p" || { echo "$p"; return; }
  done
}

source "$root/tests/support/sandbox.sh"

# Starts the sandbox with `args...`, its log in $tmp/sandbox.log; sets $sandbox_pid and
# $sandbox_url.
start_sandbox() {
  local started=0
  sandbox_start "$tmp" "$build/sandbox/quaylock-sandbox" "$@" || started=$?
  [[ -n ${sandbox_pid:-} ]] && started_pids+=("$sandbox_pid")
  [[ $started -eq 0 ]] || die "the sandbox did not start"
}

# Writes the id of every ONLINE machine of the running sandbox to `file`, one a line,
# following the console's pages of them.
online_machines() {
  local file=$1 after="" page
  : >"$file"
  while :; do
    page=$(curl -fsS "$sandbox_url/_sandbox/machines?status=ONLINE&limit=5000${after:+&after=$after}") ||
      die "no machine list from $sandbox_url"
    jq -r '.machines[].machine_id' <<<"$page" >>"$file"
    after=$(jq -r '.next_after // empty' <<<"$page")
    [[ -n $after ]] || break
  done
  [[ -s $file ]] || die "no machine list from $sandbox_url"
}
