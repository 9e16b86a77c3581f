#!/usr/bin/env bash
# Delta updates of a 1 GiB archive over a 50 MiB/s line, against downloading it whole and against
# zsync (Debian's, with its own control file from zsyncmake), all in the same run.
#
#   bench/delta_bench.sh BUILD_DIR [WORK_FOLDER]
#
# BUILD_DIR is the CMake build folder configured with -DQUENRA_BUILD_BENCH=ON (it holds
# tools/cdn/quenra-cdn and bench/delta_update_bench). Makes (once) a 1 GiB archive of random bytes,
# then per case:
#   a) 16 scattered 64 KiB overwrites   b) one 1 MiB insertion near the start
#   c) one 1 MiB deletion in the middle
# publishes the old and the new version with quenra-cdn, serves the tree with nginx on 127.0.0.1
# (HTTPS for the patcher, plain HTTP for zsync, which speaks no TLS; both limited to 50 MiB/s per
# connection), and updates a copy of the old archive three ways, printing the bytes nginx sent
# (body bytes, the index and the control file included) and the wall time. Never pass/fail.
# CASES="a" (for instance) runs only those cases.
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8
build="$(realpath "$1")"
work="${2:-${TMPDIR:-/tmp}/quenra-delta-bench}"
cdn_tool="$build/tools/cdn/quenra-cdn"
updater="$build/bench/delta_update_bench"
for tool in nginx openssl curl python3 "$cdn_tool" "$updater"; do
  command -v "$tool" >/dev/null || { echo "delta_bench: $tool is missing" >&2; exit 2; }
done
have_zsync=1
command -v zsync >/dev/null && command -v zsyncmake >/dev/null || have_zsync=0

mkdir -p "$work"/{nginx/temp,game/data,temp,zsync}
old="$work/old.pak"
if [ ! -f "$old" ] || [ "$(stat -c %s "$old")" -ne $((1024 * 1024 * 1024)) ]; then
  head -c 1G /dev/urandom > "$old"
fi
mib=$((1024 * 1024))

make_case() {  # make_case NAME OUTPUT
  case "$1" in
    a) cp "$old" "$2"
       for i in $(seq 0 15); do
         dd if=/dev/urandom of="$2" bs=64K count=1 seek=$((i * 1000 + 37)) conv=notrunc status=none
       done ;;
    b) { head -c $mib "$old"; head -c $mib /dev/urandom; tail -c +$((mib + 1)) "$old"; } > "$2" ;;
    c) { head -c $((512 * mib)) "$old"; tail -c +$((513 * mib + 1)) "$old"; } > "$2" ;;
  esac
}

port_https=$((40000 + RANDOM % 10000))
port_http=$((port_https + 1))
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" \
    -days 1 -subj "/CN=Quenra bench CA" >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/server.key" -out "$work/server.csr" \
    -subj "/CN=127.0.0.1" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\n' > "$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
    -extfile "$work/san.ext" -out "$work/server.pem" >/dev/null 2>&1
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  log_format sent '\$request_uri \$status \$body_bytes_sent';
  access_log $work/nginx/access.log sent;
  client_body_temp_path $work/nginx/temp; proxy_temp_path $work/nginx/temp; fastcgi_temp_path $work/nginx/temp;
  uwsgi_temp_path $work/nginx/temp; scgi_temp_path $work/nginx/temp;
  default_type application/octet-stream;
  limit_rate 50m;
  server { listen 127.0.0.1:$port_https ssl; ssl_certificate $work/server.pem; ssl_certificate_key $work/server.key;
           root $work/cdn; }
  server { listen 127.0.0.1:$port_http; root $work/zsync; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true' EXIT
export SSL_CERT_FILE="$work/ca.pem"

sent_bytes() { awk '{ sum += $3 } END { print sum + 0 }' "$work/nginx/access.log"; }
reset_log() { : > "$work/nginx/access.log"; }
now() { date +%s.%N; }

echo "delta_bench: 1 GiB archive, nginx limit 50 MiB/s per connection, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# A rebuild (cases b and c: bytes moved) writes the whole new file, as a download does: what that
# alone costs on this machine is the floor under those delta times (a virtual machine whose host
# takes freed memory back pays for the first touch of every page again). Case a is patched in place
# and writes only what it fetched.
sync
start=$(now)
dd if=/dev/zero of="$work/page-cache-probe" bs=1M count=1024 status=none
end=$(now)
rm -f "$work/page-cache-probe"
printf 'writing a new 1 GiB file through the page cache (dd, no sync): %.2f s\n' \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
printf '%-5s %-8s %14s %9s\n' case method "bytes sent" seconds
for name in ${CASES:-a b c}; do
  new="$work/new_$name.pak"
  [ -f "$new" ] || make_case "$name" "$new"
  rm -rf "$work/cdn" "$work/build"
  mkdir -p "$work/build/data" "$work/build/bin"
  echo game > "$work/build/bin/game"
  printf '{"version": "1.4.8", "game": {"executable": "bin/game"}}\n' > "$work/config.json"
  ln -f "$old" "$work/build/data/archive.pak" 2>/dev/null || cp "$old" "$work/build/data/archive.pak"
  "$cdn_tool" publish "$work/build" "$work/cdn" --config "$work/config.json" --progress none > /dev/null
  rm -f "$work/build/data/archive.pak"
  ln -f "$new" "$work/build/data/archive.pak" 2>/dev/null || cp "$new" "$work/build/data/archive.pak"
  report=$("$cdn_tool" publish "$work/build" "$work/cdn" --config "$work/config.json" --progress none)
  echo "  publish: $(echo "$report" | grep 'a player on')"
  manifest="$work/cdn/$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["manifest_file"])' "$work/cdn/config.json")"

  # "signed": the same delta as a patcher with release keys does it, which also checks each file's
  # SHA-256 (over the whole new file: about 0.65 s per GiB here, with SHA instructions).
  for method in delta signed whole; do
    cp "$old" "$work/game/data/archive.pak"
    rm -rf "$work/temp"; mkdir -p "$work/temp"
    sync; reset_log
    flag=""; [ "$method" = whole ] && flag="--whole"; [ "$method" = signed ] && flag="--signed"
    start=$(now)
    "$updater" "https://127.0.0.1:$port_https" "$manifest" "$work/game" "$work/temp" $flag > "$work/updater.log"
    end=$(now)
    cmp -s "$work/game/data/archive.pak" "$new" || echo "  $method: the result differs from the new version!"
    printf '%-5s %-8s %14s %9.2f\n' "$name" "$method" "$(sent_bytes)" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  done

  if [ "$have_zsync" = 1 ]; then
    rm -rf "$work/zsync"/*; cp "$old" "$work/zsync/seed.pak"
    ln -f "$new" "$work/zsync/archive.pak" 2>/dev/null || cp "$new" "$work/zsync/archive.pak"
    (cd "$work/zsync" && zsyncmake -u "http://127.0.0.1:$port_http/archive.pak" -o archive.pak.zsync archive.pak)
    sync; reset_log
    start=$(now)
    (cd "$work/zsync" && zsync -q -i seed.pak -o out.pak "http://127.0.0.1:$port_http/archive.pak.zsync") > /dev/null
    end=$(now)
    cmp -s "$work/zsync/out.pak" "$new" || echo "  zsync: the result differs from the new version!"
    printf '%-5s %-8s %14s %9.2f\n' "$name" zsync "$(sent_bytes)" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  fi
done
