# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# End-to-end assertions against the shipped binaries and the real daemon,
# run inside the sandbox as the router. Usage: scenario.sh SLHOST MODULE SOURCE_DIR
set -u
SLHOST=$1 MODULE=$2 top=$3
. "$top/tests/e2e/common.sh"

code_of() { lab_map "$@" | grep -o 'failed with code [0-9]*' | awk '{print $4}'; }
refused() { [ "$(code_of "$@")" = 606 ]; }
allowed() { answer=$(lab_map "$@"); case "$answer" in *"failed with code 606"*|"") return 1 ;; *AddPortMapping*|*"is redirected"*) return 0 ;; *) return 1 ;; esac; }

cp "$top/demo/router.db" "$DB"
cp "$top/demo/miniupnpd.conf" "$CONF"
lab_up
lab_firewall nft

module init
check "INIT reports 0" same_status "0 "
check "INIT wrote ext_ifname=wan0" has_line "ext_ifname=wan0"
check "INIT wrote listening_ip=br-lan" has_line "listening_ip=br-lan"
check "INIT wrote the /25 permission rule" has_line "allow 1024-65535 192.168.10.0/25 1024-65535"
settle
check "one daemon runs after INIT" is_count 1
check "the daemon serves its description on the LAN address" lab_wait_daemon
check "a client inside the allowed subnet is not refused" allowed "$LAB_CLIENT_IN" "$LAB_IN_ADDR" 5000
check "a client outside the allowed subnet gets 606" refused "$LAB_CLIENT_OUT" "$LAB_OUT_ADDR" 5001

first=$(lab_daemons)
module notify wan-up addrtype=DHCP conn_ifname=wan1
settle
check "WAN-up on wan1 reports 0" same_status "0 "
check "WAN-up rewrote ext_ifname=wan1" has_line "ext_ifname=wan1"
check "WAN-up restarted the daemon as a new process" sh -c "[ '$(lab_daemons)' != '$first' ] && [ -n '$(lab_daemons)' ]"
check "one daemon runs after the restart" is_count 1
check "the restarted daemon answers" lab_wait_daemon

module notify lan-modify old_ipaddr=192.168.10.1 new_ipaddr=192.168.10.129 \
    old_subnetmask=255.255.255.128 new_subnetmask=255.255.255.128
settle
check "LAN change wrote the new /25 rule" has_line "allow 1024-65535 192.168.10.128/25 1024-65535"
lab_wait_daemon
check "after the LAN change the former inside client gets 606" refused "$LAB_CLIENT_IN" "$LAB_IN_ADDR" 5002
check "after the LAN change the other client is not refused" allowed "$LAB_CLIENT_OUT" "$LAB_OUT_ADDR" 5003

# A full filesystem under the file: the LAN change's edit fails, the file
# stays byte for byte, and the restarted daemon still refuses the client
# the rule keeps outside.
fill_conf_fs miniupnpd.conf
LOG_SETTING=32
module notify lan-modify old_ipaddr=192.168.10.129 new_ipaddr=192.168.10.1 \
    old_subnetmask=255.255.255.128 new_subnetmask=255.255.255.0
LOG_SETTING=
check "on a full filesystem the LAN change reports 0 (the restart goes on)" same_status "0 "
check "on a full filesystem the file stays byte for byte" cmp -s "$CONF" "$SL_SANDBOX_SCRATCH/conf.before"
check "on a full filesystem no temporary file is left" sh -c "[ \"\$(ls /usr/share/miniupnpd)\" = \"filler
miniupnpd.conf\" ]"
check "the failed edit logged its command" grep -q "Command Failed" "$SL_SANDBOX_SCRATCH/last.out"
lab_wait_daemon
check "the daemon still refuses the client outside the kept rule" refused "$LAB_CLIENT_IN" "$LAB_IN_ADDR" 5004
settle
umount -l /usr/share/miniupnpd

kill_daemons
check "the daemon killed from outside is gone" is_count 0
module notify wan-up addrtype=PPPoE conn_ifname=wan0
settle
check "a WAN-up after the daemon was killed from outside starts it again" is_count 1
check "and the new daemon answers" lab_wait_daemon

module notify wan-up addrtype=DHCP conn_ifname=wan1 notify wan-up addrtype=Static conn_ifname=wan0
check "two restarts in a row report 0 each" same_status "0 0 "
settle
check "two restarts in quick succession leave exactly one daemon" is_count 1

module set Device.UPnP.Enable=false
check "MODIFY false reports 0" same_status "0 "
check "no daemon runs after MODIFY false" is_count 0
check "the database file holds the new value" grep -qx "Device.UPnP.Enable\[3\] = false" "$DB"

module set Device.UPnP.Enable=true
settle
check "MODIFY true starts the daemon again" is_count 1
module uninit
check "UNINIT reports 0" same_status "0 "
check "no daemon runs after UNINIT" is_count 0

# A storm of alternating switches in one host process.
storm=""
i=0
while [ $i -lt 1000 ]; do storm="$storm set Device.UPnP.Enable=true set Device.UPnP.Enable=false"; i=$((i + 1)); done
# shellcheck disable=SC2086
module $storm
check "2000 alternating MODIFY requests all report 0" sh -c "! grep -q 'nStatus [^0]' '$SL_SANDBOX_SCRATCH/last.out'"
check "after the storm at most one daemon runs" sh -c "[ $(daemon_count) -le 1 ]"
check "after the storm no zombie is left" sh -c "! grep -l '^[0-9]* ([^)]*) Z' /proc/[0-9]*/stat 2>/dev/null | grep -q ."

finish
