#!/bin/bash
# Hostile pages against their time budget and the host's stop, through real requests to qmweb: for
# each row of the table, how long past its budget the page ends when run alone, and how long SIGTERM
# takes with eight of it running (under a budget of 600 s, so only the stop can end them). Run idle
# and beside `stress-ng --cpu` loading every core (bounded in time), one table each.
#   bench/hostile_pages.sh [BINARY_DIR] [idle|loaded|both] [ROW...]
# QM_BENCH_STRESS_WORKERS (default 40) sets the loaded run's stress-ng workers.
#
# To add a row: a line in `rows` below (name, budget, expected answer, memory) and a function
# make_NAME that writes $site/NAME.asp (and $work/NAME.body to POST it a form).
set -eu

binary_dir=${1:-${QM_BINARY_DIR:-$(dirname "$0")/../build/release}}
mode=${2:-both}
shift $(($# > 2 ? 2 : $#))
only="$*"
bin=$binary_dir/bin
qmweb=$bin/qmweb
export LD_LIBRARY_PATH=$bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}  # a copied tree finds its own libraries
for f in "$qmweb" "$bin/libqm_page_engine.so"; do
  [ -e "$f" ] || { echo "hostile_pages: $f is missing (build qmweb and qm_page_engine)" >&2; exit 2; }
done
for tool in curl awk; do
  command -v "$tool" >/dev/null || { echo "hostile_pages: $tool is not installed" >&2; exit 2; }
done
if [ "$mode" != idle ]; then
  command -v stress-ng >/dev/null || { echo "hostile_pages: stress-ng is not installed" >&2; exit 2; }
fi

# name, budget in seconds, expected (timed_out: the answer must say so; any), the page memory limit
# in MiB (default: the host's own)
rows="
vbplus 2 any 1024
vbucase 2 timed_out 1024
vblcase 2 timed_out 1024
vbstrreverse 2 timed_out 1024
vbtrim 2 timed_out 1024
vbexecute 10 any 1024
vbeval 10 any 1024
vbform 10 any default
vbformfor 10 any default
vbregexp 2 timed_out 1024
vbinstr 2 timed_out 1024
vbincludes 5 any default
jsdictionary 10 any default
jsstring 10 any default
jswrite 10 any default
"

vb='<%@ LANGUAGE="VBScript" %>'
js='<%@ LANGUAGE="JScript" %>'

make_vbplus() { # "a" + "a" + ... of 100,000 terms
  awk -v vb="$vb" 'BEGIN { printf "%s<%% x = \"a\"", vb; for (i = 1; i < 100000; i++) printf " + \"a\""
    print "\nResponse.Write Len(x) %>" }' > "$site/vbplus.asp"
}
make_vbcase() { # $1 the page, $2 the built-in: looped over a text of 20M characters
  printf '%s<%% s = String(20000000, "a")\nDo : t = %s(s) : Loop %%>' "$vb" "$2" > "$site/$1.asp"
}
make_vbucase() { make_vbcase vbucase UCase; }
make_vblcase() { make_vbcase vblcase LCase; }
make_vbstrreverse() { make_vbcase vbstrreverse StrReverse; }
make_vbtrim() { make_vbcase vbtrim Trim; }
make_vbexecute() { # Execute of a posted statement of 4 MB
  printf '%s<%% Execute Request.Form("e")\nResponse.Write x %%>' "$vb" > "$site/vbexecute.asp"
  awk 'BEGIN { printf "e=x+%%3D+1"; for (i = 1; i < 1000000; i++) printf "%%2B1"; }' > "$work/vbexecute.body"
}
make_vbeval() { # Eval of a posted 1-1-... of 2M terms
  printf '%s<%% Response.Write Eval(Request.Form("e")) %%>' "$vb" > "$site/vbeval.asp"
  awk 'BEGIN { printf "e=1"; for (i = 1; i < 2000000; i++) printf "-1"; }' > "$work/vbeval.body"
}
make_vbform() { # a form of 160,000 fields, read by name
  printf '%s<%% Response.Write Len(Request.Form("x")) %%>' "$vb" > "$site/vbform.asp"
  awk 'BEGIN { printf "x=1"; for (i = 1; i < 160000; i++) printf "&f%d=v", i; }' > "$work/vbform.body"
}
make_vbformfor() { # the same form, each field read in turn
  printf '%s<%% For Each k In Request.Form : n = n + Len(Request.Form(k)) : Next\nResponse.Write n %%>' "$vb" \
    > "$site/vbformfor.asp"
  awk 'BEGIN { printf "x=1"; for (i = 1; i < 160000; i++) printf "&f%d=v", i; }' > "$work/vbformfor.body"
}
make_vbregexp() {
  printf '%s<%% Set re = New RegExp\nre.Global = True\nre.Pattern = "a"\ns = String(10000000, "a")\nDo : t = re.Replace(s, "b") : Loop %%>' \
    "$vb" > "$site/vbregexp.asp"
}
make_vbinstr() {
  printf '%s<%% s = String(4000000, "a") : q = String(2000000, "a") & "b"\nDo : x = InStr(s, q) : Loop %%>' \
    "$vb" > "$site/vbinstr.asp"
}
make_vbincludes() { # 256 includes of a file of 2 MB
  awk 'BEGIN { print "<%"; for (n = 0; n < 2097152; n += 10) print "x = x + 1"; print "%>" }' > "$site/big.inc"
  { printf '%s' "$vb"; for _ in $(seq 256); do printf '<!-- #include file="big.inc" -->\n'; done
    printf '<%% Response.Write x %%>'; } > "$site/vbincludes.asp"
}
jsdeep='var a = []; for (var i = 0; i < 1000000; i++) a = [a];'
make_jsdictionary() {
  printf '%s<%% %s var d = new ActiveXObject("Scripting.Dictionary"); d.Add("k", a); Response.Write(d.Count); %%>' \
    "$js" "$jsdeep" > "$site/jsdictionary.asp"
}
make_jsstring() {
  printf '%s<%% var o = {}; for (var i = 0; i < 1000000; i++) o = {inner: o, toString: function () { return "o" + this.inner; }};
Response.Write(String(o).length); %%>' "$js" > "$site/jsstring.asp"
}
make_jswrite() { printf '%s<%% %s Response.Write(a); %%>' "$js" "$jsdeep" > "$site/jswrite.asp"; }

work=$(mktemp -d)
site=$work/site
mkdir -p "$site"
server_pid=
stress_pid=
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || :
  [ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null || :
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

selected() { [ -z "$only" ] || case " $only " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# shellcheck source=bench/lib/qmweb.sh
. "$(dirname "$0")/lib/qmweb.sh"

# start_host BUDGET MEMORY: qmweb over the site with that budget and page memory limit (MiB, or
# "default"); sets $port.
start_host() {
  if [ "$2" = default ]; then unset QM_PAGE_SCRIPT_MEMORY; else export QM_PAGE_SCRIPT_MEMORY=$(($2 << 20)); fi
  rm -f "$work/qmweb.out"  # the last host's port is not this one's
  QM_PAGE_SCRIPT_TIMEOUT=$1 QM_PAGE_SCRIPT_TIMEOUT_MAX=$1 \
    "$qmweb" --root "$site" --port 0 --bind 127.0.0.1 > "$work/qmweb.out" 2>&1 &
  server_pid=$!
  qmweb_wait_port hostile_pages
}
# stop_host: SIGTERM, and the seconds until it exits (into $stop_took).
stop_host() {
  local start
  start=$(date +%s.%N)
  kill -TERM "$server_pid"
  wait "$server_pid" || :
  server_pid=
  stop_took=$(echo "$(date +%s.%N) - $start" | bc)
}
# ask NAME: one request for the page (a POST of its body when it has one), up to 300 s.
ask() {
  if [ -e "$work/$1.body" ]; then
    curl -s -m 300 -o "$work/$1.answer" -w '%{http_code}' -H 'Content-Type: application/x-www-form-urlencoded' \
      --data-binary "@$work/$1.body" "http://127.0.0.1:$port/$1.asp" || :
  else
    curl -s -m 300 -o "$work/$1.answer" -w '%{http_code}' "http://127.0.0.1:$port/$1.asp" || :
  fi
}

echo "$rows" | while read -r name _ _ _; do
  if [ -n "$name" ] && selected "$name"; then "make_$name"; fi
done

# table TITLE: each row alone against its budget, then eight of it against the stop.
table() {
  printf '\n%s (load %s)\n' "$1" "$(cut -d' ' -f1 /proc/loadavg)"
  printf '%-14s %7s %6s %9s %10s %7s  %s\n' row budget status took_s past_budget stop_s answer
  echo "$rows" | while read -r name budget expect memory; do
    if [ -z "$name" ] || ! selected "$name"; then continue; fi
    start_host "$budget" "$memory"
    local start status took past says
    start=$(date +%s.%N)
    status=$(ask "$name")
    took=$(echo "$(date +%s.%N) - $start" | bc)
    past=$(echo "$took - $budget" | bc)
    says=$(head -c 4000 "$work/$name.answer" 2>/dev/null | tr -d '\r' | tr '\n' ' ' | sed 's/<[^>]*>//g' |
      grep -o 'timed out\|Out of memory\|Out of stack space\|Overflow\|^-\{0,1\}[0-9A-Za-z]\{1,20\} *$' | head -1 || :)
    [ -n "$says" ] || says=$(head -c 4000 "$work/$name.answer" 2>/dev/null | tr -d '\r' | tr '\n' ' ' |
      sed 's/<[^>]*>//g' | head -c 60)
    if [ "$expect" = timed_out ] && [ "$says" != "timed out" ]; then
      says="UNEXPECTED: ${says:-$(head -c 80 "$work/$name.answer")}"
    fi
    stop_host
    start_host 600 "$memory"
    for _ in 1 2 3 4 5 6 7 8; do ask "$name" > /dev/null & done
    sleep 2
    stop_host
    wait
    printf '%-14s %7s %6s %9.2f %10.2f %7.2f  %s\n' "$name" "$budget" "$status" "$took" "$past" "$stop_took" "$says"
  done
}

case $mode in idle | both) table "idle" ;; esac
case $mode in
  loaded | both)
    workers=${QM_BENCH_STRESS_WORKERS:-40}
    stress-ng --cpu "$workers" --timeout 900 > /dev/null 2>&1 &
    stress_pid=$!
    sleep 20
    table "beside stress-ng --cpu $workers"
    kill "$stress_pid" 2>/dev/null || :
    wait "$stress_pid" 2>/dev/null || :
    stress_pid=
    ;;
esac
