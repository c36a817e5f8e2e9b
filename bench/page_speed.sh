#!/bin/sh
# The speed of whole pages on one core: qmweb serving a static file and, in each language, a page
# that writes one letter and a detection page (the object made, five of its values written), beside
# a Node.js HTTP server that parses each agent with ua-parser-js from npm and writes the same five
# values. qmweb and Node.js are each pinned to a core of their own (CPUS_QMWEB, CPUS_NODE), wrk runs
# on others (CPUS_WRK) with 64 connections and the benchmark's user agents in turn, each target
# ROUNDS times in turn in the same run, after a run of each not counted. Two lists of agents, each target
# measured on both: `traffic` (bench/data/user_agents_traffic.txt, agents weighted as a site's traffic has
# them; its head says where the weights come from) and `bench` (bench/data/user_agents.txt, 237 agents
# of browsers, crawlers and clients in equal shares). Prints each run's requests/second and requests per
# CPU second of the server with the machine's load beside them, then per list each target's means and
# the detection pages' rates as shares of Node.js's.
# With QM_BENCH_LOAD=1 a competing load (stress-ng, one CPU worker) runs on qmweb's core and on Node.js's
# for the whole run; with QM_BENCH_QMWEB_POLICY=other qmweb's threads are moved to the normal policy
# (SCHED_OTHER) after it started, to weigh the policy qmweb sets itself.
# Fails when a request fails or a detection page answers no browser.
#   bench/page_speed.sh [BINARY_DIR] [SECONDS] [ROUNDS]
set -eu

binary_dir=$(cd "${1:-${QM_BINARY_DIR:-$(dirname "$0")/../build/release}}" && pwd)
seconds=${2:-5}
rounds=${3:-3}
cpus_qmweb=${CPUS_QMWEB:-0}
cpus_node=${CPUS_NODE:-1}
cpus_wrk=${CPUS_WRK:-2-5}
ua_parser_version=1.0.41
here=$(cd "$(dirname "$0")" && pwd)
bin=$binary_dir/bin
qmweb=$bin/qmweb
for f in "$qmweb" "$bin/libqm_page_engine.so" "$bin/libquelmarsvr.so" "$bin/qmregsvr" "$bin/qmreg" "$bin/maindefs.bdd"; do
  [ -e "$f" ] || { echo "page_speed: $f is missing (build qmweb qm_page_engine quelmarsvr qmregsvr qmreg maindefs)" >&2; exit 2; }
done
tools="wrk curl node npm taskset"
[ "${QM_BENCH_LOAD:-0}" = 1 ] && tools="$tools stress-ng"
[ -n "${QM_BENCH_QMWEB_POLICY:-}" ] && tools="$tools chrt"
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "page_speed: $tool is not installed" >&2; exit 2; }
done

# ua-parser-js, pinned, installed once beside the build.
modules=$binary_dir/bench-node
if [ ! -f "$modules/node_modules/ua-parser-js/package.json" ] ||
   ! grep -q "\"version\": \"$ua_parser_version\"" "$modules/node_modules/ua-parser-js/package.json"; then
  mkdir -p "$modules"
  (cd "$modules" && npm install --no-audit --no-fund --silent "ua-parser-js@$ua_parser_version") >&2
fi

# shellcheck disable=SC2034 # read by the sourced helper
name=page_speed
# shellcheck source=bench/qmweb_wrk.sh
. "$here/qmweb_wrk.sh"
node_pid=
load_pids=
stop_node() { if [ -n "$node_pid" ]; then kill "$node_pid" 2>/dev/null; wait "$node_pid" 2>/dev/null || :; fi; node_pid=; }
stop_load() {
  for pid in $load_pids; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || :; done
  load_pids=
}
trap 'stop_load; stop_node; cleanup' EXIT INT TERM

# The component registered in a registry store of this run's own, with the shipped definitions.
export QM_REGISTRY_ROOT="$work/registry"
mkdir -p "$work/install" "$work/site"
cp "$bin/maindefs.bdd" "$work/install/"
"$bin/qmregsvr" -s "$bin/libquelmarsvr.so" >/dev/null
"$bin/qmreg" set 'HKLM\SOFTWARE\Quelmar\Browser Editor\1.0' basedir "$work/install" >/dev/null
cp "$here/pages/detect_js.asp" "$here/pages/detect_vb.asp" "$here/pages/letter_js.asp" "$here/pages/letter_vb.asp" \
   "$here/pages/letter.txt" "$work/site/"

# The agents in turn: each wrk thread walks the list from its own place. A line of the traffic list is
# WEIGHT<Tab>AGENT, and the agent stands that many times in the walk, the copies spread over it.
agent_lists="traffic bench"
agents_of() {
  case $1 in
    traffic) echo "$here/data/user_agents_traffic.txt" ;;
    bench) echo "$here/data/user_agents.txt" ;;
  esac
}
for list in $agent_lists; do
  cat > "$work/agents_$list.lua" <<LUA
local agents = {}
for line in io.lines("$(agents_of "$list")") do
  if line ~= "" and line:sub(1, 1) ~= "#" then
    local weight, agent = line:match("^(%d+)\t(.*)$")
    if not weight then weight, agent = 1, line end
    for _ = 1, tonumber(weight) do agents[#agents + 1] = agent end
  end
end
-- The same order in every run: a fixed seed, then each place swapped with an earlier one.
math.randomseed(1)
for i = #agents, 2, -1 do
  local j = math.random(i)
  agents[i], agents[j] = agents[j], agents[i]
end
local next_agent = 0
local started = 0
function setup(thread)
  started = started + 1
  thread:set("first", started * 37)
end
function init(args)
  next_agent = (first or 0) % #agents
end
function request()
  next_agent = next_agent % #agents + 1
  return wrk.format(nil, nil, { ["User-Agent"] = agents[next_agent] })
end
LUA
done

qmweb_launcher="taskset -c $cpus_qmweb"
qmweb_start --root "$work/site"
qmweb_base="http://127.0.0.1:$port"
if [ -n "${QM_BENCH_QMWEB_POLICY:-}" ]; then
  for task in /proc/"$server_pid"/task/*; do chrt "--${QM_BENCH_QMWEB_POLICY}" -p 0 "${task##*/}"; done
fi
taskset -c "$cpus_node" node "$here/page_speed_node.js" "$modules/node_modules/ua-parser-js" 0 > "$work/node.out" 2>&1 &
node_pid=$!
node_port=
for _ in $(seq 1 100); do
  [ -f "$work/node.out" ] && node_port=$(sed -n 's|^listening on http://127.0.0.1:\([0-9]*\)/$|\1|p' "$work/node.out")
  [ -n "$node_port" ] && break
  sleep 0.1
done
[ -n "$node_port" ] || { echo "page_speed: the Node.js server did not start" >&2; cat "$work/node.out" >&2; exit 1; }

targets="static letter_vb letter_js detect_vb detect_js node"
url_of() {
  case $1 in
    static) echo "$qmweb_base/letter.txt" ;;
    node) echo "http://127.0.0.1:$node_port/" ;;
    *) echo "$qmweb_base/$1.asp" ;;
  esac
}

# Each target answers 200; the detection pages and Node.js name a browser for a common agent.
chrome='Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36'
for target in $targets; do
  code=$(curl -s -A "$chrome" -o "$work/$target.html" -w '%{http_code}' "$(url_of "$target")")
  [ "$code" = 200 ] || { echo "page_speed: $target answered $code" >&2; cat "$work/$target.html" >&2; exit 1; }
  echo "page_speed: $target answers '$(cat "$work/$target.html")'"
  case $target in
    detect_*|node) grep -qi chrome "$work/$target.html" || { echo "page_speed: $target names no browser" >&2; exit 1; } ;;
  esac
done

if [ "${QM_BENCH_LOAD:-0}" = 1 ]; then
  for cpus in $cpus_qmweb $cpus_node; do
    stress-ng --cpu 1 --taskset "$cpus" --quiet > /dev/null 2>&1 &
    load_pids="$load_pids $!"
  done
fi
load_said=$([ -n "$load_pids" ] && echo "stress-ng on CPUs $cpus_qmweb and $cpus_node" || echo "no load of the bench's own")
policy_said=$([ -n "${QM_BENCH_QMWEB_POLICY:-}" ] && echo "qmweb moved to SCHED_$(echo "$QM_BENCH_QMWEB_POLICY" | tr '[:lower:]' '[:upper:]')" || echo "qmweb's own policy")

# A run of each target first, not counted: Node.js compiles its hot code as it runs, and qmweb's
# page threads make their heaps and compile the pages at their first requests.
for list in $agent_lists; do
  for target in $targets; do
    taskset -c "$cpus_wrk" wrk -t 4 -c 64 -d 3s -s "$work/agents_$list.lua" "$(url_of "$target")" > /dev/null 2>&1 || true
  done
done

# The CPU time a server process has used, all its threads, in clock ticks. A server's requests per
# CPU second is the rate it would reach with its core to itself: on a machine whose other tenants take
# turns on the cores, it moves far less than the requests per second of the same run.
ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

status=0
for round in $(seq 1 "$rounds"); do
  for list in $agent_lists; do
  for target in $targets; do
    pid=$server_pid
    [ "$target" = node ] && pid=$node_pid
    before=$(cpu_ticks "$pid")
    taskset -c "$cpus_wrk" wrk -t 4 -c 64 -d "${seconds}s" --latency -s "$work/agents_$list.lua" "$(url_of "$target")" \
      > "$work/wrk.out" 2>&1 || true
    after=$(cpu_ticks "$pid")
    failed=0
    wrk_read "$work/wrk.out" || failed=1
    per_cpu=$(awk -v n="${total:-0}" -v t="$((after - before))" -v hz="$ticks_per_second" \
      'BEGIN { if (t > 0) printf "%.0f", n * hz / t; else print 0 }')
    echo "page_speed round $round $list $target: ${rps:-?} requests/s, $per_cpu per CPU second, p99 ${p99:-?}," \
         "load $(cut -d' ' -f1-3 /proc/loadavg)"
    if [ "$failed" = 1 ]; then
      status=1
      rps=0
      per_cpu=0
    fi
    echo "$list $target $rps $per_cpu" >> "$work/rates"
  done
  done
done
stop_load
echo "page_speed: means over $rounds rounds of ${seconds}s (qmweb on CPU $cpus_qmweb, Node.js on CPU $cpus_node, wrk on $cpus_wrk;" \
     "$load_said; $policy_said; load now $(cut -d' ' -f1-3 /proc/loadavg))"
for list in $agent_lists; do
  awk -v list="$list" -v count="$(grep -v '^#' "$(agents_of "$list")" | awk -F'\t' '{ n += (NF > 1 ? $1 : 1) } END { print n }')" '
    $1 == list { sum[$2] += $3; cpu[$2] += $4; n[$2]++ }
    END {
      printf "  agents: %s (%d in the walk)\n", list, count
      split("static letter_vb letter_js detect_vb detect_js node", order, " ")
      for (i = 1; i <= 6; i++) {
        t = order[i]; mean[t] = sum[t] / n[t]; percpu[t] = cpu[t] / n[t]
        printf "    %-10s %10.0f requests/s %10.0f per CPU second\n", t, mean[t], percpu[t]
      }
      if (mean["node"] > 0 && percpu["node"] > 0) {
        printf "    detect_js / node = %.2f (per CPU second %.2f)\n", mean["detect_js"] / mean["node"], percpu["detect_js"] / percpu["node"]
        printf "    detect_vb / node = %.2f (per CPU second %.2f)\n", mean["detect_vb"] / mean["node"], percpu["detect_vb"] / percpu["node"]
      }
      if (mean["letter_js"] > 0 && mean["letter_vb"] > 0)
        printf "    detect_js / letter_js = %.2f, detect_vb / letter_vb = %.2f, letter_js / letter_vb = %.2f (per CPU second %.2f, %.2f, %.2f)\n",
               mean["detect_js"] / mean["letter_js"], mean["detect_vb"] / mean["letter_vb"], mean["letter_js"] / mean["letter_vb"],
               percpu["detect_js"] / percpu["letter_js"], percpu["detect_vb"] / percpu["letter_vb"], percpu["letter_js"] / percpu["letter_vb"]
    }' "$work/rates"
done

stop_node
qmweb_stop || status=1
exit $status
