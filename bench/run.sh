#!/usr/bin/env bash
# Runs the benchmarks side by side and prints ratios (see docs/performance.md):
#   serial path:  the service's pump vs a plain pty reader and a Node bridge
#   tool relay:   the service vs the tool alone, a plain copy and a Node bridge
#   CPU per MB:   the real executable vs a Node bridge, a board at 100 KB/s
#   GET /:        the real executable vs nginx-light, wrk at 1/10/100/1000
# Everything runs inside private network, PID and mount namespaces (with a
# /tmp of its own), because the service's port and its single-instance lock
# are machine-wide.
#
# Usage: bench/run.sh [BUILD_DIR]   (default build-release; root needed for
# the namespaces). Node packages are installed into BUILD_DIR/bench-node.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-release}
node_dir=$root/$build/bench-node

if [ "${MERVOX_BENCH_INSIDE:-}" != 1 ]; then
  for tool in wrk nginx node npm unshare; do
    command -v "$tool" > /dev/null || { echo "missing: $tool (apt-get install wrk nginx-light nodejs npm)" >&2; exit 1; }
  done
  # An existing build folder keeps its build type; a new one is a Release build.
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" --target MervoxService serial_pump_bench serial_cpu_bench toolchain_relay_bench
  if [ ! -d "$node_dir/node_modules/serialport" ] || [ ! -d "$node_dir/node_modules/ws" ]; then
    mkdir -p "$node_dir"
    npm install --prefix "$node_dir" --no-audit --no-fund serialport@13 ws@8 > /dev/null
  fi
  exec unshare --net --pid --fork --mount --mount-proc --propagation private env MERVOX_BENCH_INSIDE=1 bash "$0" "$build"
fi

ip link set lo up
# A /tmp of our own: the single-instance lock lives there, and another
# instance on the machine must not stop the benches' service.
mount -t tmpfs tmpfs /tmp
ulimit -n 65536 2> /dev/null || ulimit -n "$(ulimit -Hn)"
export NODE_PATH=$node_dir/node_modules MERVOX_NODE_BRIDGES=$root/bench/node MERVOX_NODE=$(command -v node)
work=$(mktemp -d /tmp/mervox-bench.XXXXXX)
trap 'kill $(jobs -p) 2> /dev/null || true; rm -rf "$work"' EXIT
results=$work/results
: > "$results"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
get() { awk -v k="$1" '$1 == "RESULT" && $2 == k { print $3 }' "$results" | tail -1; }

if [ -z "${MERVOX_BENCH_ONLY_HTTP:-}" ]; then
  echo "=== serial path: 16 MiB from a pty board to a page ==="
  "$build/bench/serial/serial_pump_bench" 16 64 200 7 | tee -a "$results"

  echo "=== tool relay: 200,000 lines to a page ==="
  "$build/bench/toolchain/toolchain_relay_bench" 200000 3 | tee -a "$results"

  echo "=== CPU per MB: a board at 100 KB/s, ${MERVOX_BENCH_CPU_SECONDS:-30} s to each page ==="
  "$build/bench/serial/serial_cpu_bench" "$root/$build/src/MervoxService" "${MERVOX_BENCH_CPU_SECONDS:-30}" 100000 |
    tee -a "$results"
fi

echo "=== GET / against nginx-light, wrk ==="
mkdir -p "$work/service" "$work/nginx"
(cd "$work/service" && exec "$root/$build/src/MervoxService" > "$work/service.log" 2>&1) &
service_pid=$!
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  server {
    listen 127.0.0.1:20191;
    location / { default_type text/plain; return 200 "Mervox Service for the Mervox platform, https://www.mervox.com"; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
for i in $(seq 50); do
  curl -s -o /dev/null http://127.0.0.1:20190/ && curl -s -o /dev/null http://127.0.0.1:20191/ && break
  sleep 0.1
done

wrk_run() {  # connections url -> "requests/s p99-ms"
  local out
  local threads=2
  [ "$1" -ge 2 ] || threads=1  # wrk wants at least one connection per thread
  out=$(wrk -t"$threads" -c"$1" -d3s --latency "$2" 2> /dev/null || true)
  local rps p99
  rps=$(awk '/Requests\/sec/ { print $2 }' <<< "$out")
  p99=$(awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms/, "", v) } else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 } print v }' <<< "$out")
  echo "${rps:-0} ${p99:-0}"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf "%-6s %14s %14s %8s %12s %12s %10s\n" conns "service req/s" "nginx req/s" ratio "service p99" "nginx p99" threads
for c in 1 10 100 1000; do
  s_rps=(); s_p99=(); n_rps=(); n_p99=(); threads=0
  for round in 1 2 3; do
    read -r r p < <(wrk_run "$c" http://127.0.0.1:20190/ & sleep 1.5; grep Threads /proc/$service_pid/status | awk '{ print $2 }' > "$work/threads"; wait)
    s_rps+=("$r"); s_p99+=("$p")
    t=$(cat "$work/threads")
    if [ "${t:-0}" -gt "$threads" ]; then threads=$t; fi
    read -r r p < <(wrk_run "$c" http://127.0.0.1:20191/)
    n_rps+=("$r"); n_p99+=("$p")
  done
  sr=$(printf "%s\n" "${s_rps[@]}" | median); sp=$(printf "%s\n" "${s_p99[@]}" | median)
  nr=$(printf "%s\n" "${n_rps[@]}" | median); np=$(printf "%s\n" "${n_p99[@]}" | median)
  printf "%-6s %14s %14s %8s %10sms %10sms %10s\n" "$c" "$sr" "$nr" "$(ratio "$sr" "$nr")" "$sp" "$np" "$threads"
  echo "RESULT get_${c}_service $sr" >> "$results"; echo "RESULT get_${c}_nginx $nr" >> "$results"
  echo "RESULT get_${c}_service_p99 $sp" >> "$results"; echo "RESULT get_${c}_nginx_p99 $np" >> "$results"
done
idle_kb=$(awk '/VmRSS/ { print $2 }' /proc/$service_pid/status)
kill "$service_pid"; nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -s stop 2> /dev/null || true

echo
echo "=== ratios (one run) ==="
echo "serial -> page vs plain pty reader (1 KiB reads): $(ratio "$(get serial_service)" "$(get serial_plain_1k)")   target >= 0.8"
echo "serial -> page vs plain pty reader (64 KiB reads): $(ratio "$(get serial_service)" "$(get serial_plain_64k)")"
echo "serial -> /ws/device vs plain pty -> TCP copy:   $(get serial_device_ratio)   target >= 0.8 (median of the rounds' ratios)"
echo "serial -> /ws/code vs plain pty -> TCP copy:     $(get serial_code_ratio)   target >= 0.8 (median of the rounds' ratios)"
echo "serial -> page vs Node bridge:                    $(ratio "$(get serial_service)" "$(get serial_node)")   target >= 1.5"
echo "relay time vs tool alone:                         $(ratio "$(get relay_service_s)" "$(get relay_tool_s)")x  target <= 3"
echo "relay time vs plain pipe -> TCP copy:           $(get relay_plain_copy_ratio)x  target <= 1.5 (median of the rounds' ratios)"
echo "CPU per MB at 100 KB/s, /ws/device vs Node:       $(ratio "$(get cpu_device_s_per_mb)" "$(get cpu_node_s_per_mb)")   target <= 0.33"
echo "CPU per MB at 100 KB/s, /ws/code vs Node:         $(ratio "$(get cpu_code_s_per_mb)" "$(get cpu_node_s_per_mb)")   target <= 0.33"
echo "relay speed vs Node bridge:                       $(ratio "$(get relay_node_s)" "$(get relay_service_s)")x  target >= 2"
echo "connect/close on /ws/code:                        $(get churn_service_ms) ms a cycle vs Node bridge $(get churn_node_ms) ms"
for c in 1 10 100 1000; do
  echo "GET / at $c connections vs nginx:                $(ratio "$(get get_${c}_service)" "$(get get_${c}_nginx)")   p99 $(get get_${c}_service_p99) ms vs $(get get_${c}_nginx_p99) ms"
done
echo "service memory after the run (RSS): ${idle_kb} kB"
