#!/usr/bin/env bash
# Who reaches the sandbox's console and operator endpoints, through the real program: in a
# network namespace of its own (its loopback interface holds a private and a public address
# of each family too), curl calls from each of those addresses as its source, so the sandbox sees
# a peer inside or outside its --operator-from networks, with the Host and Origin of each
# case. Exits 77 (skipped) where it cannot make a namespace.
#
#   tests/operator/check_operator_from.sh SANDBOX_PROGRAM
set -euo pipefail
sandbox_bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${2:-} != --inside ]]; then
  [[ $(id -u) == 0 ]] || { echo "SKIPPED: needs root (a network namespace)"; exit 77; }
  for p in unshare ip curl; do
    command -v "$p" >/dev/null || { echo "SKIPPED: $p is not installed (scripts/deps)"; exit 77; }
  done
  unshare --net true 2>/dev/null || { echo "SKIPPED: cannot make a network namespace"; exit 77; }
  exec unshare --net "$0" "$1" --inside
fi

# shellcheck source=../support/sandbox.sh
source "$here/../support/sandbox.sh"
# On the namespace's loopback interface: a call from one of them to another keeps it as its
# source, so the sandbox sees it as the peer, not 127.0.0.1.
ip link set lo up
ip addr add 10.7.0.2/32 dev lo      # private: admitted by --operator-from 10.0.0.0/8
ip addr add 192.0.2.2/32 dev lo     # public (documentation) range: never admitted
ip addr add fd07::2/128 dev lo nodad
ip addr add 2001:db8::2/128 dev lo nodad

dir=$(mktemp -d /tmp/ql-operator.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT
failures=0

# start NAME ARGS...: a sandbox on a free port; its URL's port in port_NAME, its key in key.
start() {
  local name=$1
  shift
  mkdir -p "$dir/$name"
  sandbox_start "$dir/$name" "$sandbox_bin" --machines 2 --api-key sk_operator "$@"
  pids+=("$sandbox_pid")
  printf -v "port_$name" '%s' "${sandbox_url##*:}"
}
start plain --listen 0.0.0.0:0
start open --listen 0.0.0.0:0 --operator-from 10.0.0.0/8 --operator-from fd00::/8
start dual --listen '[::]:0' --operator-from 10.0.0.0/8 --operator-from fd00::/8

# Each case: the sandbox, the source address, the address called, the method and path, the
# Host (P is the port), the Origin (- for none), the status expected.
cases=(
  # Without the option: this machine only, under loopback names, as before.
  "plain 127.0.0.1  127.0.0.1 GET  /_sandbox/settings 127.0.0.1:P - 200"
  "plain 127.0.0.2  127.0.0.1 GET  /_sandbox/settings localhost:P - 200"
  "plain 127.0.0.1  127.0.0.1 GET  /_sandbox/settings sandbox:P   - 403"
  "plain 10.7.0.2   10.7.0.2  GET  /_sandbox/settings localhost:P - 403"
  "plain 10.7.0.2   10.7.0.2  GET  /_sandbox/health   10.7.0.2:P  - 403"
  # The API is not the operator's: its key is its gate, from anywhere.
  "plain 192.0.2.2  192.0.2.2 GET  /api/delivery/external/v1/machines/m-67890 192.0.2.2:P - 200"
  # With it: the peers of its networks, under an address or a name of one label too.
  "open  10.7.0.2   10.7.0.2  GET  /_sandbox/settings sandbox:P   - 200"
  "open  10.7.0.2   10.7.0.2  GET  /                  10.7.0.2:P  - 200"
  "open  10.7.0.2   10.7.0.2  GET  /_sandbox/health   sandbox     - 200"
  "open  127.0.0.1  127.0.0.1 GET  /_sandbox/settings sandbox:P   - 200"
  "open  192.0.2.2  192.0.2.2 GET  /_sandbox/settings sandbox:P   - 403"
  "open  192.0.2.2  192.0.2.2 GET  /_sandbox/settings localhost:P - 403"
  # A rebinding page comes under its own site's name: a dotted name is never taken.
  "open  10.7.0.2   10.7.0.2  GET  /_sandbox/settings rebind.example:P - 403"
  "open  10.7.0.2   10.7.0.2  GET  /_sandbox/settings sandbox.:P  - 403"
  # Actions: from curl (no Origin) or the console's own page; another site's page is refused.
  "open  10.7.0.2   10.7.0.2  POST /_sandbox/reset    sandbox:P   - 200"
  "open  10.7.0.2   10.7.0.2  POST /_sandbox/reset    sandbox:P   http://sandbox:P 200"
  "open  10.7.0.2   10.7.0.2  POST /_sandbox/reset    sandbox:P   http://rebind.example 403"
  "open  10.7.0.2   10.7.0.2  DELETE /_sandbox/requests 10.7.0.2:P http://sandbox:P 403"
  # On [::]: an IPv4 peer arrives as ::ffff:10.7.0.2, and IPv6 peers by their networks.
  "dual  10.7.0.2   10.7.0.2  GET  /_sandbox/settings sandbox:P   - 200"
  "dual  192.0.2.2  192.0.2.2 GET  /_sandbox/settings sandbox:P   - 403"
  "dual  fd07::2    fd07::2   GET  /_sandbox/settings [fd07::2]:P - 200"
  "dual  2001:db8::2 2001:db8::2 GET /_sandbox/settings sandbox:P - 403"
  "dual  ::1        ::1       GET  /_sandbox/settings [::1]:P     - 200"
)
for c in "${cases[@]}"; do
  read -r name from to method path host origin want <<<"$c"
  port_var=port_$name
  port=${!port_var}
  host=${host//P/$port}
  origin=${origin//P/$port}
  url_host=$to
  [[ $to == *:* ]] && url_host="[$to]"
  args=(-s -o "$dir/body" -w '%{http_code}' --interface "$from" -X "$method" -H "Host: $host"
    -H "X-API-Key: sk_operator")
  [[ $origin == - ]] || args+=(-H "Origin: $origin")
  got=$(curl "${args[@]}" "http://$url_host:$port$path" || true)
  if [[ $got != "$want" ]]; then
    echo "FAIL: $c: got $got: $(head -c 300 "$dir/body")"
    failures=$((failures + 1))
  fi
done

# The health check asks a wildcard address on loopback, where the operator endpoints answer.
for at in "0.0.0.0:$port_open" "[::]:$port_dual" "127.0.0.1:$port_plain"; do
  "$sandbox_bin" --health-check "$at" || { echo "FAIL: --health-check $at"; failures=$((failures + 1)); }
done
if "$sandbox_bin" --health-check "10.7.0.2:$port_plain" 2>/dev/null; then
  echo "FAIL: --health-check passed where the sandbox refuses it (10.7.0.2)"; failures=$((failures + 1))
fi

# It says so where a container's log shows it.
grep -qx 'quaylock-sandbox: the console and the operator endpoints answer 10.0.0.0/8, fd00::/8 too (--operator-from)' \
  "$dir/open/sandbox.log" || { echo "FAIL: no word of --operator-from: $(head -n 3 "$dir/open/sandbox.log")"; failures=$((failures + 1)); }
if grep -q 'operator-from' "$dir/plain/sandbox.log"; then echo "FAIL: a word of --operator-from without it"; failures=$((failures + 1)); fi

# Stopped cleanly by SIGTERM, as a container's runtime stops it.
for p in "${pids[@]}"; do kill -TERM "$p"; done
for p in "${pids[@]}"; do wait "$p" || { echo "FAIL: a sandbox did not stop cleanly"; failures=$((failures + 1)); }; done
pids=()
echo "${#cases[@]} cases, $failures failed"
((failures == 0))
