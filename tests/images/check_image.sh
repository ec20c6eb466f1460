#!/usr/bin/env bash
# Checks one image archive of scripts/images by its contents and by running it as a container
# runtime would, with no runtime (buildah reads it first, as `podman load` does): its layers (manifest.json's order) are unpacked into a root
# file system, which must hold exactly the image's few files (no shell, no package manager);
# its config must carry the user, the entry point, the environment, the port and an exec-form
# health check; then its programs run there (chroot as the config's user, in network, mount
# and PID namespaces of the check's own; an arm64 image under Debian's qemu-aarch64-static,
# copied into the root for the run, as binfmt_misc is not there):
#   the sandbox image: its entry point and command, the program as PID 1, listening on
#     0.0.0.0:8080; the config's health check passes; the outside QUAYLOCK creates a
#     reservation through it at http://sandbox:8080 (a name of a private /etc/hosts, for the
#     container's address on the namespace's loopback interface); its operator endpoints
#     answer Host: sandbox:8080 from that private address and refuse a public one; SIGTERM
#     stops it with status 0; its world is in memory unless it is started with
#     --data /data/world.db, which its user writes in /data and a restart reads back
#   the client image: its entry point creates a reservation in the outside SANDBOX at
#     http://sandbox:8080, and reads it back
# Exits 77 (skipped) where it cannot make the namespaces.
#
#   tests/images/check_image.sh ARCHIVE QUAYLOCK SANDBOX
set -euo pipefail

archive=$(realpath "$1")
quaylock=$(realpath "$2")
sandbox=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

if [[ ${4:-} != --inside ]]; then
  [[ $(id -u) == 0 ]] || { echo "SKIPPED: needs root (namespaces, chroot)"; exit 77; }
  for p in unshare chroot ip curl jq tar buildah; do
    command -v "$p" >/dev/null || { echo "SKIPPED: $p is not installed (scripts/deps --images)"; exit 77; }
  done
  unshare --net --mount --propagation private true 2>/dev/null ||
    { echo "SKIPPED: cannot make network and mount namespaces"; exit 77; }
  exec unshare --net --mount --propagation private "$0" "$archive" "$quaylock" "$sandbox" --inside
fi

failures=0
fail() { echo "FAIL: $(basename "$archive"): $*"; failures=$((failures + 1)); }
dir=$(mktemp -d /tmp/ql-image.XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  buildah "${bstore[@]}" rmi --all >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
bstore=()

# The image: its manifest, config and layers, in order, into $root.
mkdir "$dir/archive" "$dir/root"
root=$dir/root
tar -xf "$archive" -C "$dir/archive"
manifest=$dir/archive/manifest.json
[[ $(jq length "$manifest") == 1 ]] || fail "the archive holds $(jq length "$manifest") images, not 1"
config=$dir/archive/$(jq -r '.[0].Config' "$manifest")
# What a runtime checks on load: each layer is the one the config names, in that order.
diff_ids=$(cd "$dir/archive" && jq -r '.[0].Layers[]' manifest.json | xargs sha256sum |
  awk '{print "sha256:" $1}' | jq -R . | jq -sc .)
[[ $(jq -c '.rootfs.diff_ids' "$config") == "$diff_ids" ]] || fail "the layers are not the config's diff_ids"
[[ $(basename "$config") == "$(sha256sum "$config" | cut -c1-64).json" ]] || fail "the config is not named by its digest"
while read -r layer; do
  # A later layer's whiteouts remove what an earlier one made.
  while read -r wh; do
    rm -rf "${root:?}/$(dirname "$wh")/$(basename "$wh" | sed 's/^\.wh\.//')"
  done < <(tar -tf "$dir/archive/$layer" | grep '\.wh\.[^/]*$' || true)
  tar -xf "$dir/archive/$layer" -C "$root" --numeric-owner --same-permissions --exclude '.wh.*'
done < <(jq -r '.[0].Layers[]' "$manifest")
cfg() { jq -c "$1" "$config"; }

# Read as `podman load` reads it (buildah shares its library), in a store of the check's own:
# the health check survives, which it would not in an OCI image.
bstore=(--root "$dir/storage" --runroot "$dir/run" --storage-driver vfs)
if ! buildah "${bstore[@]}" pull -q "docker-archive:$archive" >"$dir/loaded" 2>"$dir/load.err"; then
  fail "buildah cannot read it: $(cat "$dir/load.err")"
else
  loaded=$(buildah "${bstore[@]}" inspect --type image "$(cat "$dir/loaded")" | jq -c '.Docker.config.Healthcheck')
  [[ $loaded == "$(cfg .config.Healthcheck)" ]] || fail "loaded, its health check is $loaded"
fi

name=$(basename "$archive" .tar)
case $name in
  quaylock-sandbox-*) program=quaylock-sandbox ;;
  quaylock-*) program=quaylock ;;
  *) fail "no image of ours: $name"; exit 1 ;;
esac
arch=${name##*-}
uid=10001

# Exactly these files, with these owners and modes: nothing else, so no shell and no package
# manager either (looked for by name too, so that a slip in this list cannot hide one).
expected=("drwxr-xr-x 0 0 etc" "-rw-r--r-- 0 0 etc/passwd" "drwxr-xr-x 0 0 usr"
  "drwxr-xr-x 0 0 usr/bin" "-rwxr-xr-x 0 0 usr/bin/$program")
if [[ $program == quaylock-sandbox ]]; then
  expected+=("drwxr-xr-x $uid $uid data")
else
  expected+=("drwxr-xr-x 0 0 etc/ssl" "drwxr-xr-x 0 0 etc/ssl/certs"
    "-rw-r--r-- 0 0 etc/ssl/certs/ca-certificates.crt")
fi
got=$(cd "$root" && find . -mindepth 1 -printf '%M %U %G %P\n' | LC_ALL=C sort -k4)
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort -k4)
[[ $got == "$want" ]] || fail "the root holds other files than expected:$(diff <(echo "$want") <(echo "$got") | sed 's/^/  /')"
for bad in sh bash dash ash busybox apt apt-get dpkg apk rpm dnf yum microdnf; do
  found=$(find "$root" -name "$bad" | head -n 1)
  [[ -z $found ]] || fail "the image holds ${found#"$root"}"
done
file -b "$root/usr/bin/$program" | grep -Eq 'static-pie linked|statically linked' ||
  fail "$program is not static: $(file -b "$root/usr/bin/$program")"
[[ $(cat "$root/etc/passwd") == "quaylock:x:$uid:$uid:quaylock:/nonexistent:/nonexistent" ]] ||
  fail "/etc/passwd: $(cat "$root/etc/passwd")"

# The config.
want_arch=$arch
[[ $(cfg .architecture) == "\"$want_arch\"" && $(cfg .os) == '"linux"' ]] || fail "platform $(cfg .os)/$(cfg .architecture)"
[[ $(cfg .config.User) == "\"$uid:$uid\"" ]] || fail "user $(cfg .config.User)"
[[ $(cfg .config.Env) == '["PATH=/usr/bin"]' ]] || fail "environment $(cfg .config.Env)"
[[ $(cfg '.config.WorkingDir') == '"/"' ]] || fail "working folder $(cfg .config.WorkingDir)"
mapfile -t entry < <(jq -r '.config.Entrypoint // [] | .[]' "$config")
mapfile -t command < <(jq -r '.config.Cmd // [] | .[]' "$config")
if [[ $program == quaylock-sandbox ]]; then
  [[ $(cfg '.config.ExposedPorts | keys') == '["8080/tcp"]' ]] || fail "ports $(cfg .config.ExposedPorts)"
  [[ $(cfg '.config.Volumes | keys') == '["/data"]' ]] || fail "volumes $(cfg .config.Volumes)"
  [[ $(cfg '.config.Healthcheck.Test[0]') == '"CMD"' ]] || fail "the health check is not in exec form: $(cfg .config.Healthcheck)"
  mapfile -t health < <(jq -r '.config.Healthcheck.Test[1:][]' "$config")
  [[ -f $root${health[0]:-none} && -x $root${health[0]} ]] || fail "the health check runs no program of the image: $(cfg .config.Healthcheck.Test)"
else
  [[ $(cfg .config.Entrypoint) == '["/usr/bin/quaylock"]' ]] || fail "entry point $(cfg .config.Entrypoint)"
fi
((failures == 0)) || exit 1

# What the run adds, as a runtime does: the emulator for another architecture, and the
# container's /etc/hosts.
emulator=()
if [[ $arch == arm64 && $(uname -m) != aarch64 ]]; then
  cp /usr/bin/qemu-aarch64-static "$root/qemu-aarch64-static"
  emulator=(/qemu-aarch64-static)
fi
ip link set lo up
ip addr add 10.88.0.2/32 dev lo      # the container's address on its network
ip addr add 198.51.100.7/32 dev lo   # a host outside the private networks
printf '127.0.0.1 localhost\n10.88.0.2 sandbox\n' >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts
cp "$dir/hosts" "$root/etc/hosts"

# in_image [NAME=VALUE...] ARGS...: runs ARGS in the image's root as its user, with the
# config's environment and the given variables only.
mapfile -t image_env < <(jq -r '.config.Env // [] | .[]' "$config")
chroot=$(command -v chroot)  # found here: the image's PATH is not this machine's
in_image() {
  local vars=()
  while [[ $1 == [A-Z]*=* ]]; do vars+=("$1"); shift; done
  env -i "${image_env[@]}" "${vars[@]}" "$chroot" --userspec "$uid:$uid" --groups "$uid" "$root" \
    "${emulator[@]}" "$@"
}

# shellcheck source=../support/sandbox.sh
source "$top/tests/support/sandbox.sh"

if [[ $program == quaylock-sandbox ]]; then
  # start_image ARGS...: the container with ARGS after its command, its program as PID 1.
  start_image() {
    sandbox_start "$dir" unshare --pid --fork --kill-child \
      env -i "${image_env[@]}" "$chroot" --userspec "$uid:$uid" --groups "$uid" "$root" \
      "${emulator[@]}" "${entry[@]}" "${command[@]}" "$@" || return 1
    pids+=("$sandbox_pid")
    [[ $sandbox_url == http://0.0.0.0:8080 ]] || fail "it listens on $sandbox_url, not http://0.0.0.0:8080"
  }
  # stop_image: SIGTERM to the container's PID 1, as a runtime stops it; status 0.
  stop_image() {
    local init status=0
    init=$(cat "/proc/$sandbox_pid/task/$sandbox_pid/children")
    kill -TERM $init
    wait "$sandbox_pid" || status=$?
    [[ $status == 0 ]] || fail "SIGTERM: status $status"
    grep -q "stopped by SIGTERM" "$dir/sandbox.log" || fail "SIGTERM: $(tail -n 3 "$dir/sandbox.log")"
    pids=()
  }
  # reserve ORDER: a reservation made by the outside quaylock; prints its id.
  reserve() {
    DELIVERY_API_URL=http://sandbox:8080 DELIVERY_API_KEY=$sandbox_key "$quaylock" create-reservation \
      --machine-id m-12345 --platform-order-id "$1" \
      --packaging '{"width":100,"height":100,"depth":100,"weight":500,"cooling_required":false,"heating_required":false}' |
      jq -r .reservation_id
  }
  # operator FROM HOST: the status of the settings endpoint called from FROM under HOST.
  operator() {
    curl -s -o /dev/null -w '%{http_code}' --interface "$1" -H "Host: $2" http://sandbox:8080/_sandbox/settings || true
  }

  start_image
  grep -qx 'quaylock-sandbox: the console and the operator endpoints answer 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, fc00::/7 too (--operator-from)' \
    "$dir/sandbox.log" || fail "its log does not say which networks it admits: $(head -n 2 "$dir/sandbox.log")"
  if ! in_image "${health[@]}"; then fail "the health check failed against a running sandbox"; fi
  id=$(reserve order-image-1)
  [[ $id == res-* ]] || fail "no reservation made through the image: $id"
  [[ $(operator 10.88.0.2 sandbox:8080) == 200 ]] || fail "operator endpoints: no answer to Host sandbox:8080 from 10.88.0.2"
  [[ $(operator 198.51.100.7 sandbox:8080) == 403 ]] || fail "operator endpoints answer a public peer"
  [[ -z $(ls -A "$root/data") ]] || fail "an in-memory sandbox wrote $(ls -A "$root/data")"
  stop_image
  if in_image "${health[@]}" 2>/dev/null; then fail "the health check passed with no sandbox"; fi

  # The world in the volume: made by the image's user, read back by the next start.
  start_image --data /data/world.db --api-key sk_image
  id=$(reserve order-image-2)
  stop_image
  [[ $(stat -c '%u:%g' "$root/data/world.db" 2>/dev/null) == "$uid:$uid" ]] ||
    fail "/data/world.db is not its user's: $(ls -ln "$root/data")"
  start_image --data /data/world.db --api-key sk_image
  kept=$(DELIVERY_API_URL=http://sandbox:8080 DELIVERY_API_KEY=sk_image "$quaylock" get-reservation \
    --reservation-id "$id" | jq -r .reservation_id)
  [[ $kept == "$id" ]] || fail "the reservation $id did not survive a restart on /data/world.db: $kept"
  stop_image
else
  # The client in the image, against a sandbox outside at the container's peer's address.
  sandbox_start "$dir" "$sandbox" --listen 10.88.0.2:8080 --api-key sk_image --machines 2 ||
    { fail "the outside sandbox did not start"; exit 1; }
  pids+=("$sandbox_pid")
  out=$(in_image DELIVERY_API_URL=http://sandbox:8080 DELIVERY_API_KEY=sk_image "${entry[@]}" \
    create-reservation --machine-id m-12345 --platform-order-id order-image \
    --packaging '{"width":100,"height":100,"depth":100,"weight":500,"cooling_required":false,"heating_required":false}') ||
    fail "create-reservation through the image failed: $out"
  id=$(jq -r .reservation_id <<<"$out")
  [[ $id == res-* ]] || fail "no reservation: $out"
  back=$(in_image DELIVERY_API_URL=http://sandbox:8080 DELIVERY_API_KEY=sk_image "${entry[@]}" \
    get-reservation --reservation-id "$id" | jq -r .reservation_id) || true
  [[ $back == "$id" ]] || fail "get-reservation through the image: $back"
  [[ $(grep -c 'BEGIN CERTIFICATE' "$root/etc/ssl/certs/ca-certificates.crt") == \
    $(dpkg-query -L ca-certificates | grep -c '^/usr/share/ca-certificates/mozilla/.*\.crt$') ]] ||
    fail "the CA bundle does not hold Debian's certificates"
fi

# The bill of materials beside it: the image it describes, holding the program, what the
# program links (tests/package/check_sbom.sh, on the program taken from the image), and for
# the client the CA certificates' Debian source.
sbom=${archive%.tar}.spdx.json
if [[ ! -f $sbom ]]; then
  fail "no bill of materials beside it ($(basename "$sbom"))"
else
  "$top/tests/package/check_sbom.sh" "$sbom" "$root/usr/bin/$program" "$arch" || fail "$(basename "$sbom")"
  jq -e --arg name "$name" --arg program "$program" '[.relationships[] | select(.relationshipType == "DESCRIBES")
      | .relatedSpdxElement] == ["SPDXRef-Package-image"]
    and ([.packages[] | select(.SPDXID == "SPDXRef-Package-image") | .name] == [$name])
    and ([.relationships[] | select(.spdxElementId == "SPDXRef-Package-image" and .relationshipType == "CONTAINS")
      | .relatedSpdxElement] | index("SPDXRef-Package-" + $program) != null)' \
    "$sbom" >/dev/null || fail "$(basename "$sbom") does not describe the image"
  ca=$(jq -r '[.packages[] | select(.name == "ca-certificates") | .versionInfo] | join(" ")' "$sbom")
  want_ca=""
  [[ $program == quaylock ]] && want_ca=$(dpkg-query -W -f='${Version}' ca-certificates)
  [[ $ca == "$want_ca" ]] || fail "$(basename "$sbom") names ca-certificates \"$ca\", not \"$want_ca\""
fi

if ((failures == 0)); then echo "ok: $(basename "$archive")"; fi
((failures == 0))
