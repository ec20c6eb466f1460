#!/usr/bin/env bash
# The tarball's programs where users run them, each root entered with chroot: an empty root
# (nothing but /etc/hosts, /etc/resolv.conf and /tmp, which holds the unpacked tarball and
# the test's CA file) and minimal Debian 11 and Debian 13 systems (debootstrap --variant=minbase
# from the archive of scripts/debian-mirror). In each root:
#   - `quaylock version`;
#   - quaylock-sandbox started with --data on a file in the root;
#   - a reservation made by quaylock through a made-up host name that only the root's own
#     /etc/hosts maps to 127.0.0.1;
#   - the sandbox stopped and started again on that file, and the reservation read back over
#     HTTPS (a local nginx in front of the sandbox, its certificate signed by the test's own
#     authority): verified against the CA that SSL_CERT_FILE names, and refused without it.
# Everything runs in a network namespace of its own, with only loopback, so no request and no
# name lookup can leave it, and in a mount namespace of its own: the test's files are mounted
# over the Debian systems, which stay as debootstrap made them. They are made once in ROOTS
# (build/roots by scripts/test) and kept for later runs of this clone, until a suite's
# address changes. An aarch64 tarball's programs run under qemu-user: Debian's
# qemu-aarch64-static, copied into /tmp of the root, runs them (no binfmt_misc here).
# Needs root.
#
#   check_roots.sh TARBALL ROOTS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

if [[ ${1:-} == --inside ]]; then
  inside=1
  shift
fi
tarball=$1 roots=$2
name=$(basename "$tarball" .tar.gz)
suites=(bullseye trixie)
host=lockers.quaylock.test
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [[ -z ${inside:-} ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "check_roots.sh: needs root (chroot, namespaces, debootstrap)" >&2; exit 1; }
  # The Debian systems, made in parallel where missing or made from another address; a stamp
  # written last tells a finished one from one that a killed run left.
  mirror=$("$top/scripts/debian-mirror")
  mkdir -p "$roots"
  pids=()
  for suite in "${suites[@]}"; do
    dir=$roots/$suite
    [[ $(cat "$dir.stamp" 2>/dev/null) == "$suite $mirror" ]] && continue
    if awk -v d="$(realpath -m "$dir")" '$2 == d || index($2, d "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
      echo "check_roots.sh: something is still mounted in $dir" >&2
      exit 1
    fi
    rm -rf --one-file-system "$dir" "$dir.stamp"
    echo "check_roots.sh: making a minimal Debian $suite system in $dir ..." >&2
    (debootstrap --variant=minbase "$suite" "$dir" "$mirror" >"$dir.log" 2>&1 &&
      echo "$suite $mirror" >"$dir.stamp") &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || { tail -n 20 "$roots"/*.log >&2; exit 1; }
  done
  exec unshare --net --mount --fork --kill-child "$0" --inside "$@"
fi

# From here on in the namespaces.
ip link set lo up
mount --make-rprivate /
work=$(mktemp -d)
sandbox_pid="" nginx_pid=""
chroot=$(command -v chroot)
cleanup() {
  for pid in $sandbox_pid $nginx_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  for root in "$work/empty" "${suites[@]/#/$roots/}"; do
    for m in tmp etc/hosts etc/resolv.conf; do umount "$root/$m" 2>/dev/null || true; done
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# What each root gets: /tmp (the tarball unpacked, the CA file, the emulator, the data files),
# the host name of the test in /etc/hosts and, in /etc/resolv.conf, a name server on loopback
# that is not there, so that a name /etc/hosts lacks fails at once.
shared=$work/tmp
mkdir -p "$shared" "$work/empty/etc" "$work/empty/tmp"
chmod 1777 "$shared"
tar -xzf "$tarball" -C "$shared"
[[ -x $shared/$name/bin/quaylock ]] || { echo "check_roots.sh: $tarball holds no $name/bin/quaylock" >&2; exit 1; }
printf '127.0.0.1\tlocalhost\n127.0.0.1\t%s\n' "$host" >"$work/hosts"
printf 'nameserver 127.0.0.1\n' >"$work/resolv.conf"
emulator=()
case $name in
  *-linux-x86_64) [[ $(uname -m) == x86_64 ]] || { echo "check_roots.sh: cannot run x86_64 programs here" >&2; exit 2; } ;;
  *-linux-aarch64)
    cp /usr/bin/qemu-aarch64-static "$shared/"
    emulator=(/tmp/qemu-aarch64-static) ;;
  *) echo "check_roots.sh: $name is no Linux tarball" >&2; exit 2 ;;
esac

# The test's authority and the server's certificate for the made-up name.
(cd "$work" &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=quaylock roots test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
    -subj "/CN=$host" &&
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$host" >server.ext &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext) >/dev/null 2>&1 || { echo "check_roots.sh: openssl could not make the certificates" >&2; exit 1; }
cp "$work/ca.pem" "$shared/ca.pem"

# The sandbox listens on a fixed port of this namespace's loopback, so that a restart keeps
# the address nginx forwards to.
api=8080 tls=8443
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/client_body;
  proxy_temp_path $work/nginx/proxy_temp;
  fastcgi_temp_path $work/nginx/fastcgi_temp;
  uwsgi_temp_path $work/nginx/uwsgi_temp;
  scgi_temp_path $work/nginx/scgi_temp;
  server {
    listen 127.0.0.1:$tls ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    location / {
      proxy_pass http://127.0.0.1:$api;
      proxy_set_header Host \$http_host;
    }
  }
}
EOF
nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
nginx_pid=$!

# shellcheck source=../support/sandbox.sh
source "$top/tests/support/sandbox.sh"
key="roots_$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
packaging='{"width":300,"height":200,"depth":150,"weight":2000,"cooling_required":false,"heating_required":false}'

# check_root LABEL DIR: the checks above in the root DIR.
check_root() {
  local label=$1 root=$2 before=$failures out id
  local bin=/tmp/$name/bin data=/tmp/$label.db
  # run VAR=VALUE... -- PROGRAM ARGS: a program of the tarball in the root, with only the
  # environment given.
  run() {
    local vars=()
    while [[ $1 != -- ]]; do vars+=("$1"); shift; done
    shift
    env -i "${vars[@]}" "$chroot" "$root" "${emulator[@]}" "$bin/$@"
  }
  start_sandbox() {
    sandbox_start "$work" env -i "$chroot" "$root" "${emulator[@]}" "$bin/quaylock-sandbox" \
      --listen "127.0.0.1:$api" --data "$data" --api-key "$key"
  }
  stop_sandbox() { kill "$sandbox_pid" && wait "$sandbox_pid" 2>/dev/null; sandbox_pid=""; }

  out=$(run -- quaylock version 2>&1) || fail "$label: quaylock version: $out"
  [[ $out == delivery/v* ]] || fail "$label: quaylock version printed: $out"

  if ! start_sandbox; then
    fail "$label: quaylock-sandbox --data did not start"
    return
  fi
  out=$(run DELIVERY_API_URL="http://$host:$api" DELIVERY_API_KEY="$key" -- quaylock create-reservation \
    --machine-id m-12345 --platform-order-id "order-$label" --packaging "$packaging" 2>&1) ||
    fail "$label: create-reservation through http://$host:$api: $out"
  id=$(jq -r '.reservation_id // empty' <<<"$out" 2>/dev/null || true)
  [[ -n $id ]] || fail "$label: create-reservation printed no reservation: $out"
  stop_sandbox
  [[ -s $work/tmp/$label.db ]] || fail "$label: the sandbox left no data file"

  if ! start_sandbox; then
    fail "$label: quaylock-sandbox did not start again on its data file"
    return
  fi
  out=$(run DELIVERY_API_URL="https://$host:$tls" DELIVERY_API_KEY="$key" SSL_CERT_FILE=/tmp/ca.pem -- \
    quaylock get-reservation --reservation-id "${id:-none}" 2>&1) || fail "$label: get-reservation over HTTPS: $out"
  jq -e --arg id "$id" --arg order "order-$label" '.reservation_id == $id and .platform_order_id == $order' <<<"$out" \
    >/dev/null 2>&1 || fail "$label: get-reservation after the restart printed: $out"
  if out=$(run DELIVERY_API_URL="https://$host:$tls" DELIVERY_API_KEY="$key" -- \
    quaylock get-reservation --reservation-id "${id:-none}" 2>&1); then
    fail "$label: without SSL_CERT_FILE the server's certificate was accepted: $out"
  fi
  stop_sandbox
  ((failures > before)) || echo "root $label: version, sandbox --data and its restart, request by host name, HTTPS verified with SSL_CERT_FILE"
}

# The empty root: only what the checks above give every root.
: >"$work/empty/etc/hosts"
: >"$work/empty/etc/resolv.conf"
mount_files() {
  local root=$1 f
  for f in etc/hosts etc/resolv.conf; do
    [[ -e $root/$f && ! -L $root/$f ]] || { rm -f "$root/$f"; : >"$root/$f"; }
    mount --bind "$work/$(basename "$f")" "$root/$f"
  done
  mount --bind "$shared" "$root/tmp"
}
mount_files "$work/empty"
check_root empty "$work/empty"
for suite in "${suites[@]}"; do
  mount_files "$roots/$suite"
  check_root "$suite" "$roots/$suite"
done

((failures == 0)) && echo "tarball $name: ran in an empty root and in Debian ${suites[*]}"
((failures == 0))
