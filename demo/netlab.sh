# The demo router's network, built inside the current network namespace
# (a private one: see scripts/sandbox.sh). Sourced by the demo and the
# end-to-end tests.
#
#   wan peer ns   wan0-peer 10.0.1.1/24      wan1-peer 10.0.2.1/24
#                     |                          |
#   router (here) wan0 10.0.1.2/24           wan1 10.0.2.2/24
#                 br-lan 192.168.10.1/24
#                  |                  |
#   client_in ns  eth0 192.168.10.20   client_out ns  eth0 192.168.10.200
#
# Nothing routes out of these namespaces.

LAB_LAN_ADDR=192.168.10.1
LAB_IN_ADDR=192.168.10.20
LAB_OUT_ADDR=192.168.10.200
LAB_PORT=5555

# Starts a process that holds a new network namespace; prints its pid.
lab_new_ns() {
    unshare --net sleep 100000 </dev/null >/dev/null 2>&1 &
    ns_pid=$!
    self=$(readlink /proc/self/ns/net)
    i=0
    while [ "$(readlink "/proc/$ns_pid/ns/net" 2>/dev/null)" = "$self" ] && [ $i -lt 200 ]; do
        sleep 0.01; i=$((i + 1))
    done
    echo "$ns_pid"
}

# Runs a command in the namespace held by a pid.
lab_in() {
    pid=$1; shift
    nsenter --net="/proc/$pid/ns/net" "$@"
}

lab_up() {
    ip link set lo up
    LAB_WAN_PEER=$(lab_new_ns)
    LAB_CLIENT_IN=$(lab_new_ns)
    LAB_CLIENT_OUT=$(lab_new_ns)
    lab_in "$LAB_WAN_PEER" ip link set lo up

    n=1
    for wan in wan0 wan1; do
        ip link add "$wan" type veth peer name "$wan-peer"
        ip link set "$wan-peer" netns "$LAB_WAN_PEER"
        ip addr add "10.0.$n.2/24" dev "$wan"
        ip link set "$wan" up
        lab_in "$LAB_WAN_PEER" ip addr add "10.0.$n.1/24" dev "$wan-peer"
        lab_in "$LAB_WAN_PEER" ip link set "$wan-peer" up
        n=$((n + 1))
    done

    ip link add br-lan type bridge
    ip addr add "$LAB_LAN_ADDR/24" dev br-lan
    ip link set br-lan up
    for client in in out; do
        if [ $client = in ]; then pid=$LAB_CLIENT_IN addr=$LAB_IN_ADDR; else pid=$LAB_CLIENT_OUT addr=$LAB_OUT_ADDR; fi
        ip link add "lan-$client" type veth peer name eth0 netns "$pid"
        ip link set "lan-$client" master br-lan up
        lab_in "$pid" ip link set lo up
        lab_in "$pid" ip addr add "$addr/24" dev eth0
        lab_in "$pid" ip link set eth0 up
    done
}

# Pids of the running daemons (zombies excluded).
lab_daemons() {
    for stat in /proc/[0-9]*/stat; do
        read -r line <"$stat" 2>/dev/null || continue
        case "$line" in
            *"(miniupnpd) "[!ZX]*) pid=${stat#/proc/}; echo "${pid%/stat}" ;;
        esac
    done
}

# Waits up to about 5 s until the daemon serves its description.
lab_wait_daemon() {
    i=0
    while [ $i -lt 50 ]; do
        if lab_in "$LAB_CLIENT_IN" upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" -s >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1; i=$((i + 1))
    done
    return 1
}

# A client asks for a mapping of one of its ports; prints upnpc's answer.
lab_map() {
    pid=$1 addr=$2 port=$3
    lab_in "$pid" timeout 10 upnpc -u "http://$LAB_LAN_ADDR:$LAB_PORT/rootDesc.xml" -a "$addr" "$port" "$port" TCP 2>&1
}
