#!/bin/sh
# The module's dynamic interface: exactly its eight exports, nothing needed
# but the C library, and nothing imported but C library functions and the
# eight framework functions.
# Usage: check_module_abi.sh NM READELF LIBRARY
set -u
nm=$1 readelf=$2 lib=$3
fail=0

exports=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort | tr '\n' ' ')
want="_sl_id depends notify pxSlToCall sl_upnp_handler supported unsl_upnpLogLevel unsl_upnpLogType "
if [ "$exports" != "$want" ]; then
    echo "exports: got [$exports], want [$want]"; fail=1
fi

needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case "$needed" in
    "libc.so.6 "|"libc.so.0 "|"libc.so "|"libc.so.1 ") ;;
    *) echo "NEEDED: got [$needed], want the C library only"; fail=1 ;;
esac

framework="help_calloc help_paramListOnly help_delParam help_getValue help_delObj help_printObj scapi_spawn scapi_killAll"
crt_weak="_ITM_deregisterTMCloneTable _ITM_registerTMCloneTable __cxa_finalize __gmon_start__"
"$nm" -D --undefined-only "$lib" | while read -r kind sym; do
    name=${sym%%@*}
    case "$sym" in
        *@GLIBC_*) continue ;;
        *GLIBCXX*|*CXXABI*|*GCC_*) echo "C++ or libgcc runtime import: $sym"; exit 1 ;;
    esac
    case " $framework " in *" $name "*) continue ;; esac
    if [ "$kind" = w ]; then
        case " $crt_weak " in *" $name "*) continue ;; esac
    fi
    echo "unexpected import: $kind $sym"; exit 1
done || fail=1

for fn in $framework; do
    "$nm" -D --undefined-only "$lib" | grep -qw "$fn" || { echo "framework function not imported: $fn"; fail=1; }
done

[ $fail = 0 ] && echo "module interface ok: $lib"
exit $fail
