#!/usr/bin/env bash
# The web server against nginx on loopback under wrk: one small JSON route,
# kept-alive and closed connections, 1 and 10 connections. Installs wrk and
# nginx (Debian) when missing; nginx runs from a temporary folder with its own
# configuration on another loopback port, started and stopped here.
#   bench/web_vs_nginx.sh [SECONDS_PER_RUN]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DURATION="${1:-5}"
BENCH="$ROOT/build/release/bin/WebServer_bench"

missing=()
for p in wrk nginx; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[[ -x "$BENCH" ]] || JOBS="${JOBS:-4}" bash "$ROOT/scripts/build.sh" release --target WebServer_bench

WORK="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
OURS="$(free_port)"
NGINX="$(free_port)"
while [[ "$NGINX" == "$OURS" ]]; do NGINX="$(free_port)"; done

BODY='{"Status":"Streaming","Clients":1,"FrameRate":72,"Bitrate":50000000}'
printf '%s' "$BODY" > "$WORK/status.json"
mkdir -p "$WORK/logs" "$WORK/temp"
# One worker, as the web server answers on one thread; the same bytes, the same type.
cat > "$WORK/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/temp/body;
  proxy_temp_path $WORK/temp/proxy;
  fastcgi_temp_path $WORK/temp/fastcgi;
  uwsgi_temp_path $WORK/temp/uwsgi;
  scgi_temp_path $WORK/temp/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$NGINX;
    location = /status {
      default_type application/json;
      add_header Cache-Control no-cache;
      return 200 '$BODY';
    }
  }
}
CONF
nginx -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/logs/error.log" &
pids+=($!)
"$BENCH" "$OURS" "$WORK/status.json" > "$WORK/ours.log" 2>&1 &
pids+=($!)

wait_up() {  # port
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/status" && return 0
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2; exit 1
}
wait_up "$OURS"
wait_up "$NGINX"
[[ "$(curl -s "http://127.0.0.1:$OURS/status")" == "$(curl -s "http://127.0.0.1:$NGINX/status")" ]] \
  || { echo "the two servers answer different bytes" >&2; exit 1; }

# wrk's figures: requests/s and the 99th percentile in ms.
run_wrk() {  # port connections connection-header
  local out
  out="$(wrk -t1 -c"$2" -d"${DURATION}s" --latency -H "Connection: $3" "http://127.0.0.1:$1/status")"
  local rps p99
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' <<<"$out")"
  local errors
  errors="$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out" | tr '\n' ' ')"
  echo "$rps $p99 ${errors:-}"
}

printf '%-12s %5s | %12s %9s | %12s %9s | %8s %8s\n' mode conns "ours req/s" "p99 ms" "nginx req/s" "p99 ms" "req/s x" "p99 x"
for mode in keep-alive close; do
  for conns in 1 10; do
    read -r ours_rps ours_p99 ours_err <<<"$(run_wrk "$OURS" "$conns" "$mode")"
    read -r nginx_rps nginx_p99 nginx_err <<<"$(run_wrk "$NGINX" "$conns" "$mode")"
    ratio_rps="$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
    ratio_p99="$(awk -v a="$ours_p99" -v b="$nginx_p99" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')"
    printf '%-12s %5s | %12s %9s | %12s %9s | %8s %8s\n' "$mode" "$conns" "$ours_rps" "$ours_p99" \
      "$nginx_rps" "$nginx_p99" "$ratio_rps" "$ratio_p99"
    [[ -n "$ours_err$nginx_err" ]] && echo "   errors: ours: ${ours_err:-none}; nginx: ${nginx_err:-none}"
  done
done
echo "targets: keep-alive, 1 connection: ours at least 0.25x nginx's requests/s; p99 under 10 ms at 10 connections"
