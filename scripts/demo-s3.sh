#!/usr/bin/env bash
# The operator's flow against object storage, on one machine: starts a throwaway Ceph RADOS
# Gateway (tests/support/ceph_rgw/) with HTTPS from a local CA, builds quenra-cdn, publishes the
# demo's sample game, pushes it to a bucket, opens the bucket to anonymous reads as a CDN origin,
# shows that a second push of the unchanged folder sends nothing, publishes and pushes an edited
# release, and reads the live config.json back as a player would. The gateway is stopped and its
# folder deleted at the end.
#
# Settings (environment): QUENRA_DEMO_S3_DIR (default build-demo/demo-s3).
set -euo pipefail
# shellcheck source=scripts/environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/environment.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$root/build-demo"
demo_dir="${QUENRA_DEMO_S3_DIR:-$build_dir/demo-s3}"
gateway_dir="$demo_dir/gateway"
bucket=quenra-demo

step() { printf '\n== %s\n' "$*"; }
stop_gateway() {
  if [ -f "$gateway_dir/ceph.conf" ]; then
    bash "$root/tests/support/ceph_rgw/stop.sh" "$gateway_dir" --wipe
    echo "demo-s3: gateway stopped"
  fi
}
trap stop_gateway EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step "installing what is needed"
bash "$root/scripts/install-deps.sh"

step "building quenra-cdn into $build_dir"
# shellcheck source=scripts/compiler-cache.sh
source "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${QUENRA_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUENRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${QUENRA_BUILD_JOBS:-$(nproc)}" --target quenra-cdn quenra-sample-game
cdn_tool="$build_dir/tools/cdn/quenra-cdn"

step "making a local certificate authority for 127.0.0.1"
rm -rf "$demo_dir"
mkdir -p "$demo_dir/tls"
tls="$demo_dir/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Quenra demo CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$tls/san.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/san.ext" -out "$tls/server.pem" 2>/dev/null
# Every HTTPS client below (quenra-cdn, curl) trusts this CA, and nothing else is changed.
export SSL_CERT_FILE="$tls/ca.pem"

step "starting a one-node RADOS Gateway in $gateway_dir"
env_file=$(RGW_TLS_CERT="$tls/server.pem" RGW_TLS_KEY="$tls/server.key" \
  bash "$root/tests/support/ceph_rgw/start.sh" "$gateway_dir" | tail -n 1)
# shellcheck disable=SC1090
source "$env_file"
export AWS_ENDPOINT_URL="$S3_TLS_ENDPOINT"
echo "S3 endpoint: $S3_TLS_ENDPOINT"

# The bucket and its read policy are the storage admin's part, done here with curl's SigV4. The keys
# go to curl in a private file, never on a command line.
curl_config="$gateway_dir/curl-credentials"
( umask 077; printf 'user = "%s:%s"\n' "$AWS_ACCESS_KEY_ID" "$AWS_SECRET_ACCESS_KEY" > "$curl_config" )
s3_admin() {  # s3_admin METHOD PATH [BODY_FILE]
  curl -sSf -K "$curl_config" --aws-sigv4 "aws:amz:us-east-1:s3" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" \
    -X "$1" ${3:+--data-binary "@$3"} "$S3_TLS_ENDPOINT$2" >/dev/null
}
s3_admin PUT "/$bucket"
cat > "$demo_dir/policy.json" <<POLICY
{"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Principal": "*", "Action": "s3:GetObject",
  "Resource": "arn:aws:s3:::$bucket/live/*"}]}
POLICY
s3_admin PUT "/$bucket?policy=" "$demo_dir/policy.json"

step "publishing the sample game"
bash "$root/scripts/demo/make_sample_build.sh" "$build_dir/tools/cdn/quenra-sample-game" "$demo_dir/game-build"
sed "s#@BASE_URL@#$S3_TLS_ENDPOINT/$bucket/live#g" "$root/scripts/demo/config.json.in" > "$demo_dir/config.json"
"$cdn_tool" publish "$demo_dir/game-build" "$demo_dir/cdn" --config "$demo_dir/config.json" --progress lines

step "pushing it to s3://$bucket/live"
"$cdn_tool" push "$demo_dir/cdn" "s3://$bucket/live" --progress lines

step "pushing the unchanged folder again: nothing to send"
"$cdn_tool" push "$demo_dir/cdn" "s3://$bucket/live"

step "a second release with an edited file"
printf 'edited for the second release\n' >> "$demo_dir/game-build/readme.txt"
"$cdn_tool" publish "$demo_dir/game-build" "$demo_dir/cdn" --config "$demo_dir/config.json" --progress none
"$cdn_tool" push "$demo_dir/cdn" "s3://$bucket/live" --progress lines

step "what a player reads, without credentials"
curl -sSf "$S3_TLS_ENDPOINT/$bucket/live/config.json"
echo
curl -sSfI "$S3_TLS_ENDPOINT/$bucket/live/config.json" | grep -i -E '^(cache-control|content-type):'
echo
echo "demo-s3: done (a patcher built with QUENRA_CDN_BASE_URL=$S3_TLS_ENDPOINT/$bucket/live would install from it;"
echo "         that URL is longer than the 27 characters a build allows, so put a short CDN name in front in production)"
