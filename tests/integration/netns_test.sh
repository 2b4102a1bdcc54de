#!/usr/bin/env bash
# Runs netsift against the real ping, arping and host programs on a network
# that exists only inside two network namespaces made for this run:
#
#   prober namespace                          target namespace
#   lo 127.0.0.1, dnsmasq on 127.0.0.1:53     lo 127.0.0.1
#   veth 10.213.7.1  02:ae:13:07:00:01  <-->  veth 10.213.7.2  02:ae:13:07:00:02
#
# netsift runs inside the prober namespace, so every probe it starts stays on
# this veth pair or on loopback. The addresses 10.213.7.77, 10.213.7.78 and
# the MAC address 02:ae:13:07:00:99 belong to nobody. dnsmasq has no upstream
# server and knows only the PTR records of .1 and .2.
#
# Usage: netns_test.sh PATH/TO/netsift
# Exit status: 0 all checks passed, 1 a check or a setup step failed,
# 77 skipped (not root, no network namespaces, a program missing).
set -euo pipefail

readonly kSkip=77

# The real system programs, never test doubles that happen to be on PATH.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C

skip() {
  echo "SKIPPED: $*"
  exit "$kSkip"
}

die() {
  echo "FAILED: $*" >&2
  exit 1
}

if [[ $# -ne 1 ]]; then
  die "usage: $0 PATH/TO/netsift"
fi
netsift=$(realpath -- "$1") || die "no such file: $1"
[[ -x $netsift ]] || die "not an executable: $netsift"

[[ $(id -u) -eq 0 ]] || skip "needs root to create network namespaces"
for program in ip ping arping host dnsmasq timeout; do
  command -v "$program" >/dev/null || skip "program not found: $program"
done

# Names unique to this run, so concurrent runs never meet.
readonly prober=netsift-p-$$
readonly target=netsift-t-$$
readonly proberIf=nsp$$
readonly targetIf=nst$$
readonly net=10.213.7
readonly proberIp=$net.1
readonly targetIp=$net.2
readonly proberMac=02:ae:13:07:00:01
readonly targetMac=02:ae:13:07:00:02
readonly absentMac=02:ae:13:07:00:99
readonly proberName=prober.netns.test
readonly targetName=target.netns.test

work=""
dnsmasqPid=""
madeProber=false
madeTarget=false
madeResolvConf=false

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  set +e
  if [[ -n $dnsmasqPid ]]; then
    kill "$dnsmasqPid" 2>/dev/null
    wait "$dnsmasqPid" 2>/dev/null
  fi
  # Deleting a namespace also deletes the veth end inside it.
  $madeProber && ip netns delete "$prober"
  $madeTarget && ip netns delete "$target"
  $madeResolvConf && rm -rf -- "/etc/netns/$prober"
  [[ -n $work ]] && rm -rf -- "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

work=$(mktemp -d "${TMPDIR:-/tmp}/netsift-netns.XXXXXX")

# Runs a command inside the prober namespace. A hung program is a failure,
# not a hung test.
inProber() {
  timeout 60 ip netns exec "$prober" "$@"
}

# ---------------------------------------------------------------- the network

ip netns add "$prober" 2>"$work/netns.err" ||
  skip "cannot create a network namespace: $(cat "$work/netns.err")"
madeProber=true
ip netns add "$target" || die "cannot create namespace $target"
madeTarget=true

# Both ends are created directly inside their namespaces; the host's own
# interfaces are never touched.
ip link add "$proberIf" address "$proberMac" netns "$prober" type veth \
  peer name "$targetIf" address "$targetMac" netns "$target" ||
  die "cannot create the veth pair"
ip -n "$prober" addr add "$proberIp/24" dev "$proberIf"
ip -n "$target" addr add "$targetIp/24" dev "$targetIf"
for ns in "$prober" "$target"; do
  ip -n "$ns" link set lo up
done
ip -n "$prober" link set "$proberIf" up
ip -n "$target" link set "$targetIf" up

# arping probes a MAC address with an ICMP echo to the broadcast address sent
# to that MAC; the target must answer broadcast echoes.
ip netns exec "$target" sysctl -q -w net.ipv4.icmp_echo_ignore_broadcasts=0

# ------------------------------------------------------------------ name server

# `ip netns exec` bind-mounts this file over /etc/resolv.conf.
mkdir -p "/etc/netns/$prober"
madeResolvConf=true
echo "nameserver 127.0.0.1" >"/etc/netns/$prober/resolv.conf"

# No upstream server, no /etc/hosts, only the two PTR records; it stays root
# so that it depends on no dnsmasq user, and it logs to $work, not syslog.
ip netns exec "$prober" dnsmasq --keep-in-foreground --conf-file=/dev/null \
  --no-resolv --no-hosts --bind-interfaces --listen-address=127.0.0.1 \
  --port=53 --user=root --group=root --pid-file="$work/dnsmasq.pid" \
  --log-facility=- \
  --ptr-record="1.7.213.10.in-addr.arpa,$proberName" \
  --ptr-record="2.7.213.10.in-addr.arpa,$targetName" \
  </dev/null >"$work/dnsmasq.log" 2>&1 &
dnsmasqPid=$!

# Ready once it answers the target's PTR query.
for ((try = 0; try < 50; try++)); do
  if inProber host -W 1 "$targetIp" 2>/dev/null | grep -q "$targetName"; then
    break
  fi
  sleep 0.1
done
((try < 50)) || die "dnsmasq does not answer: $(cat "$work/dnsmasq.log")"

# ------------------------------------------------------------------- checking

failures=0

# Shows expected and actual output as two blocks.
showDifference() {
  local what=$1 expected=$2 actual=$3
  echo "--- $what: expected"
  printf '%s' "$expected" | cat -A
  echo "--- $what: actual"
  printf '%s' "$actual" | cat -A
  echo "---"
}

# runNetsift NAME ARGS...: runs netsift in the prober namespace with the
# standard input in $work/NAME.in (or /dev/null), leaving its output in
# $work/NAME.out and $work/NAME.err and failing the check unless it exited
# with status 0 and wrote nothing to standard error.
runNetsift() {
  local name=$1
  shift
  local in=/dev/null
  [[ -f $work/$name.in ]] && in=$work/$name.in
  local status=0
  (cd "$work" && inProber "$netsift" "$@") \
    <"$in" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [[ $status -ne 0 ]]; then
    echo "FAIL $name: exit status $status, expected 0"
    failures=$((failures + 1))
    return 1
  fi
  if [[ -s $work/$name.err ]]; then
    echo "FAIL $name: unexpected standard error:"
    cat -A "$work/$name.err"
    failures=$((failures + 1))
    return 1
  fi
}

# Sets the variable named $1 to the bytes of file $2, trailing line breaks
# included.
readFile() {
  local -n into=$1
  into=$(cat -- "$2" && printf x)
  into=${into%x}
}

# expectExactly NAME TEXT: netsift's output is TEXT, byte for byte.
expectExactly() {
  local name=$1 expected=$2 actual
  readFile actual "$work/$name.out"
  if [[ $actual == "$expected" ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    showDifference "$name" "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

# expectPattern NAME REGEX SHOWN: netsift's whole output matches the extended
# regular expression REGEX (newlines literal); SHOWN describes it on failure.
expectPattern() {
  local name=$1 regex=$2 shown=$3 actual
  readFile actual "$work/$name.out"
  if [[ $actual =~ ^${regex}$ ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    showDifference "$name (as a pattern)" "$shown" "$actual"
    failures=$((failures + 1))
  fi
}

# The text, with every character that is special in an extended regular
# expression escaped.
literal() {
  local text=$1 out="" c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      [][\\.^\$*+?\(\){}\|]) out+="\\$c" ;;
      *) out+=$c ;;
    esac
  done
  printf '%s' "$out"
}

# Sets the variable named $1 to a pattern for what `arping -c 1 MAC` prints,
# both streams through one pipe, when MAC ($2, as given; $3, as arping writes
# it back) answers. Here arping finds no interface whose addresses hold the
# target, so it first warns (on standard error, unbuffered) that it guesses
# the only one there is, then writes its report on standard output, which is
# flushed when it exits.
readonly nl=$'\n'
readonly line="[^${nl}]*"
readonly number="[0-9]+(\\.[0-9]+)?"
arpingAnswer() {
  local -n into=$1
  local asGiven canonical
  asGiven=$(literal "$2")
  canonical=$(literal "$3")
  into="(arping: $line${nl})*arping: $line Guessing interface $proberIf\\.${nl}"
  into+="ARPING $asGiven${nl}"
  into+="[0-9]+ bytes from $(literal "$targetIp") \\($canonical\\): "
  into+="icmp_seq=0 time=$number (usec|msec|sec)${nl}"
  into+="${nl}"
  into+="--- $asGiven statistics ---${nl}"
  into+="1 packets transmitted, 1 packets received, +0% unanswered \\(0 extra\\)${nl}"
  into+="rtt min/avg/max/std-dev = $number/$number/$number/$number ms${nl}"
}

# A log that names the peer (twice, and its MAC address in two forms), this
# host, loopback, and addresses that nobody on the link has.
readonly targetMacDotted=02AE.1307.0002
cat >"$work/sample.log" <<EOF
sshd[812]: Accepted publickey for root from $targetIp port 51022
kernel: neighbour $targetIp lladdr $targetMac REACHABLE on $proberIf
dhcpd: lease $proberIp to $proberMac, peer $targetMacDotted, resolver 127.0.0.1
ping: no reply from $net.78 or $net.77 (last seen as $absentMac)
EOF

# --------------------------------------------------------------- IPv4 probes

# -p from a cold neighbour cache: sorted, unique, only addresses that answer.
ip -n "$prober" neigh flush all
if runNetsift ping -p -f sample.log; then
  expectExactly ping "$proberIp${nl}$targetIp${nl}127.0.0.1${nl}"
fi

# -r: every address in input order, with the name of its PTR record if it
# has one.
if runNetsift resolve -r -f sample.log; then
  expectExactly resolve \
"$targetIp  $targetName.
$targetIp  $targetName.
$proberIp  $proberName.
127.0.0.1
$net.78
$net.77
"
fi

# -p -r on standard input: the reachable addresses, sorted, then resolved.
ip -n "$prober" neigh flush all
cp "$work/sample.log" "$work/ping_resolve.in"
if runNetsift ping_resolve -p -r; then
  expectExactly ping_resolve \
"$proberIp  $proberName.
$targetIp  $targetName.
127.0.0.1
"
fi

# ---------------------------------------------------------------- MAC probes

# -m -p: only the peer answers, in either form; this host's own MAC address
# and the absent one do not.
if runNetsift mac_ping -m -p -f sample.log; then
  expectExactly mac_ping "$targetMac${nl}$targetMacDotted${nl}"
fi

# -m -r: in input order, arping's report for each address that answers, and
# the bare address and a line break for each that does not.
if runNetsift mac_resolve -m -r -f sample.log; then
  arpingAnswer answer "$targetMac" "$targetMac"
  arpingAnswer answerDotted "$targetMacDotted" "$targetMac"
  expectPattern mac_resolve \
    "$answer$(literal "$proberMac")${nl}$answerDotted$(literal "$absentMac")${nl}" \
"[arping's answer for $targetMac]
$proberMac
[arping's answer for $targetMacDotted]
$absentMac
"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
