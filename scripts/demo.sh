#!/usr/bin/env bash
# The whole system on one machine: installs what is needed, builds the patcher for a CDN on
# 127.0.0.1, makes a sample game build, publishes it with quenra-cdn, serves it over HTTPS with a
# local CA, and starts the patcher from a demo install folder (under xvfb-run without a display).
# Run it again and the patcher finds everything current.
#
# Settings (environment): QUENRA_DEMO_PORT (default 8443), QUENRA_DEMO_DIR (default build-demo/demo),
# QUENRA_DEMO_SECONDS (time the patcher gets without a display, default 90).
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${QUENRA_DEMO_PORT:-8443}"
build_dir="$root/build-demo"
demo_dir="${QUENRA_DEMO_DIR:-$build_dir/demo}"
seconds="${QUENRA_DEMO_SECONDS:-90}"
base_url="https://127.0.0.1:$port"

case "$port" in
  '' | *[!0-9]*) echo "demo: QUENRA_DEMO_PORT must be a number" >&2; exit 2 ;;
esac
if ((port < 1 || port > 65535)); then
  echo "demo: QUENRA_DEMO_PORT must be from 1 to 65535" >&2
  exit 2
fi

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    echo "demo: local CDN server stopped"
  fi
  server_pid=""
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

step() { printf '\n== %s\n' "$*"; }

step "installing what is needed"
bash "$root/scripts/install-deps.sh"

cdn_tool="$build_dir/tools/cdn/quenra-cdn"
key_file="$demo_dir/keys/patcher-signing.key"
cmake_args=(-DQUENRA_CDN_BASE_URL="$base_url" -DQUENRA_BUILD_TESTS=OFF)

step "building (CDN base URL $base_url) into $build_dir"
mkdir -p "$demo_dir"
# shellcheck source=scripts/compiler-cache.sh
source "$root/scripts/compiler-cache.sh"
if [ ! -f "$key_file" ]; then
  # The patcher is built with the public key that signs it, so the tool comes first.
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${QUENRA_BUILD_TYPE:-RelWithDebInfo}" \
    "${cmake_args[@]}" >/dev/null
  cmake --build "$build_dir" -j "${QUENRA_BUILD_JOBS:-$(nproc)}" --target quenra-cdn
  mkdir -p "$(dirname "$key_file")"
  "$cdn_tool" keygen "$key_file"
fi
public_key="$(cat "$key_file.pub")"
bash "$root/scripts/build.sh" "$build_dir" "${cmake_args[@]}" -DQUENRA_UPDATE_PUBLIC_KEY="$public_key"

step "making the sample game build"
bash "$root/scripts/demo/make_sample_build.sh" "$build_dir/tools/cdn/quenra-sample-game" "$demo_dir/game-build"

step "publishing it to $demo_dir/cdn"
cdn_dir="$demo_dir/cdn"
sed "s#@BASE_URL@#$base_url#g" "$root/scripts/demo/config.json.in" > "$demo_dir/config.json"
"$cdn_tool" publish "$demo_dir/game-build" "$cdn_dir" --config "$demo_dir/config.json"

# What a project website and artists would provide: news, slide pictures, a banner.
mkdir -p "$cdn_dir/api/images" "$cdn_dir/slides" "$cdn_dir/banner"
cp "$root/scripts/demo/news.json" "$cdn_dir/api/news.json"
# Painted scenes, drawn once (pure Python, about 10 s of CPU) and kept for later runs.
python3 "$root/scripts/demo/generate_demo_pictures.py" "$cdn_dir"

step "making a local certificate authority for 127.0.0.1"
tls_dir="$demo_dir/tls"
mkdir -p "$tls_dir"
if ! openssl x509 -checkend 86400 -noout -in "$tls_dir/server.pem" >/dev/null 2>&1 ||
   ! openssl verify -CAfile "$tls_dir/ca.pem" "$tls_dir/server.pem" >/dev/null 2>&1; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj "/CN=Quenra demo CA" -keyout "$tls_dir/ca.key" -out "$tls_dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=127.0.0.1" -keyout "$tls_dir/server.key" -out "$tls_dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    > "$tls_dir/server.ext"
  openssl x509 -req -days 30 -in "$tls_dir/server.csr" -CA "$tls_dir/ca.pem" -CAkey "$tls_dir/ca.key" \
    -CAcreateserial -extfile "$tls_dir/server.ext" -out "$tls_dir/server.pem" 2>/dev/null
  echo "made $tls_dir/ca.pem and a server certificate for 127.0.0.1"
else
  echo "reusing $tls_dir/ca.pem"
fi
# The patcher trusts the demo CA next to the system's own authorities.
cat "$tls_dir/ca.pem" > "$tls_dir/trust.pem"
[ -f /etc/ssl/certs/ca-certificates.crt ] && cat /etc/ssl/certs/ca-certificates.crt >> "$tls_dir/trust.pem"

step "serving $cdn_dir at $base_url"
server_log="$demo_dir/server.log"
"$cdn_tool" serve "$cdn_dir" --port "$port" --cert "$tls_dir/server.pem" --key "$tls_dir/server.key" \
  > "$server_log" 2>&1 &
server_pid=$!
for ((attempt = 0; attempt < 50; attempt++)); do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$server_log" >&2
    echo "demo: the local CDN server did not start; another port: QUENRA_DEMO_PORT=8444 bash scripts/demo.sh" >&2
    server_pid=""
    exit 1
  fi
  curl -sf --cacert "$tls_dir/ca.pem" -o /dev/null "$base_url/config.json" && break
  sleep 0.2
done
curl -sf --cacert "$tls_dir/ca.pem" -o /dev/null "$base_url/config.json" || {
  echo "demo: the local CDN server does not answer at $base_url" >&2
  exit 1
}
echo "serving (requests are logged to $server_log)"

step "installing the patcher into $demo_dir/install"
install_dir="$demo_dir/install"
mkdir -p "$install_dir"
install -m 755 "$build_dir/QuenraPatcher" "$install_dir/.QuenraPatcher.new"
"$cdn_tool" sign "$install_dir/.QuenraPatcher.new" --key "$key_file"
mv -f "$install_dir/.QuenraPatcher.new" "$install_dir/QuenraPatcher"
# The same signed build is what the CDN offers for self-update (same version, so no update runs).
cp "$install_dir/QuenraPatcher" "$cdn_dir/.QuenraPatcher.linux-x86_64.tmp"
mv -f "$cdn_dir/.QuenraPatcher.linux-x86_64.tmp" "$cdn_dir/QuenraPatcher.linux-x86_64"
echo "before the patcher runs:"
"$cdn_tool" verify-install "$cdn_dir" "$install_dir" | tail -n 1 || true

step "starting the patcher"
export SSL_CERT_FILE="$tls_dir/trust.pem"
export XDG_STATE_HOME="$demo_dir/state"
export XDG_CACHE_HOME="$demo_dir/cache"
mkdir -p "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
log_file="$XDG_STATE_HOME/QuenraPatcher/patcher.log"
screenshot="$demo_dir/screenshot.png"
requests_before=$(wc -l < "$server_log")
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "close the window (or press PLAY) to end the demo"
  (cd "$install_dir" && ./QuenraPatcher) || echo "patcher exit status: $?"
else
  rm -f "$screenshot"
  echo "no display: running under xvfb-run for at most $seconds seconds"
  xvfb-run -a -s "-screen 0 1280x800x24" \
    bash "$root/scripts/demo/run_patcher_session.sh" "$install_dir/QuenraPatcher" "$cdn_tool" "$cdn_dir" \
    "$install_dir" "$screenshot" "$seconds"
fi

step "result"
downloads=$(tail -n +"$((requests_before + 1))" "$server_log" | grep -cE '^GET /(objects|manifest)/' || true)
echo "game file requests served during this run: $downloads"
echo "patcher log: $log_file"
[ -f "$screenshot" ] && echo "screenshot:  $screenshot"
[ -f "$install_dir/sample-game-launches.txt" ] &&
  echo "sample game launches: $(tail -n 1 "$install_dir/sample-game-launches.txt")"
if "$cdn_tool" verify-install "$cdn_dir" "$install_dir"; then
  echo "demo: done; run it again and the patcher finds everything current"
else
  echo "demo: the patcher has not installed the published build (see the log above)" >&2
  exit 1
fi
