# SPDX-License-Identifier: MIT
# What the shell tests know of the module's world: its fixed paths and the
# database keys it reads. Sourced by the end-to-end tests and the demo.
# shellcheck shell=sh
# shellcheck disable=SC2034
CONF=/usr/share/miniupnpd/miniupnpd.conf
PIDFILE=/var/run/miniupnpd.pid
DB_ENABLE=Device.UPnP.Enable
