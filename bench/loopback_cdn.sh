# Shared by the benchmarks that serve a published build over HTTPS on loopback (end_to_end.sh,
# rate_step.sh, wine_download.sh); sourced, never run. Every function works in "$WORK", which holds
# the build ("$WORK/build") and its operator configuration ("$WORK/config.json").

# bench_publish CDN_TOOL: publishes the build into "$WORK/cdn", with an empty news feed beside it.
bench_publish() {
    "$1" publish "$WORK/build" "$WORK/cdn" --config "$WORK/config.json" --progress none >/dev/null
    echo '{"data":[]}' >"$WORK/cdn/news.json"
}

# bench_certificates CA_NAME: a CA of its own ("$WORK/ca.pem", which the clients trust) and a server
# certificate it signs for localhost and 127.0.0.1 ("$WORK/server.pem" and "$WORK/server.key"; Wine
# matches DNS names only, the Linux programs use the address).
bench_certificates() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$WORK/ca.key" \
        -out "$WORK/ca.pem" -days 1 -subj "/CN=$1" >/dev/null 2>&1
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$WORK/server.key" \
        -out "$WORK/server.csr" -subj "/CN=localhost" >/dev/null 2>&1
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        >"$WORK/san.ext"
    openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 1 \
        -extfile "$WORK/san.ext" -out "$WORK/server.pem" >/dev/null 2>&1
}

# bench_nginx PORT...: nginx serving "$WORK/cdn" over TLS on each PORT of 127.0.0.1, in the
# background (its process in NGINX_PID, for the caller's cleanup); returns once it answers.
bench_nginx() {
    local listen="" port
    for port in "$@"; do listen+="listen 127.0.0.1:$port ssl; "; done
    mkdir -p "$WORK/nginx/temp"
    cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/temp; proxy_temp_path $WORK/nginx/temp; fastcgi_temp_path $WORK/nginx/temp;
  uwsgi_temp_path $WORK/nginx/temp; scgi_temp_path $WORK/nginx/temp;
  keepalive_requests 10000;
  types { application/json json; }
  default_type application/octet-stream;
  server { $listen
           ssl_certificate $WORK/server.pem; ssl_certificate_key $WORK/server.key; root $WORK/cdn; }
}
CONF
    nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
    NGINX_PID=$!
    local _
    for _ in $(seq 100); do
        curl -s --cacert "$WORK/ca.pem" -o /dev/null "https://127.0.0.1:$1/news.json" && return 0
        sleep 0.05
    done
}
