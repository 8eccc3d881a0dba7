#!/bin/sh
# SPDX-License-Identifier: MIT
# The module's dynamic interface: exactly its eight exports, nothing needed
# but the C library, and nothing imported but the eight framework functions
# and C library functions that glibc, musl and uClibc-ng all provide. What
# an SDK's default hardening adds is known by who provides it: the stack
# protector's __stack_chk_fail (every one of them) and __stack_chk_guard
# (glibc puts it in ld.so on mips, which is then needed too); a glibc build
# with _FORTIFY_SOURCE may import the checking twins of the portable
# functions (__printf_chk for printf); a small C library's build never does.
# (syscall, for getdents64 over /proc: opendir would allocate up to 32 KiB.)
# A 32-bit glibc build imports the 64-bit file and time twins of the
# functions that take a file offset or a time (open64, __stat64_time64),
# and never the 32-bit ones, whose time stamps end in January 2038.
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
guard=$("$nm" -D --undefined-only "$lib" | awk '$2 ~ /^__stack_chk_guard(@|$)/' | wc -l)
case "$needed" in
    "libc.so.6 ") glibc=1 ;;
    "libc.so.6 ld.so.1 "|"ld.so.1 libc.so.6 ")
        glibc=1
        [ "$guard" -gt 0 ] || { echo "NEEDED: ld.so.1 without the stack guard it provides"; fail=1; }
        ;;
    "libc.so.0 "|"libc.so "|"libc.so.1 ") glibc=0 ;;
    *) echo "NEEDED: got [$needed], want the C library only"; fail=1; glibc=0 ;;
esac

framework="help_calloc help_paramListOnly help_delParam help_getValue help_delObj help_printObj scapi_spawn scapi_killAll"
portable="fflush fgets gettimeofday inet_addr inet_ntoa inet_pton localtime_r memchr memcmp memcpy memmove memset
ntohl htonl pclose popen printf snprintf stdout strchr strcmp strftime strlen strncasecmp strncmp strnlen strrchr
strstr vprintf vsyslog open read close fstat stat access unlink readlink __errno_location
write fchmod fchown fsync rename socket setsockopt sendto recv syscall"
# The checking twins glibc's fortified headers put in their place.
fortified="__memcpy_chk:memcpy __memmove_chk:memmove __memset_chk:memset __printf_chk:printf __snprintf_chk:snprintf
__vfprintf_chk:vprintf __vprintf_chk:vprintf __vsyslog_chk:vsyslog __fgets_chk:fgets"
# The 64-bit file and time twins of 32-bit glibc.
time64="open64:open __fstat64_time64:fstat __stat64_time64:stat __gettimeofday64:gettimeofday
__localtime64_r:localtime_r __setsockopt64:setsockopt"
crt_weak="_ITM_deregisterTMCloneTable _ITM_registerTMCloneTable __cxa_finalize __gmon_start__"
stack_protector="__stack_chk_fail __stack_chk_guard"
portable=$(echo $portable)
fortified=$(echo $fortified)
time64=$(echo $time64)
bits64=1
"$readelf" -h "$lib" | grep -q 'Class:[[:space:]]*ELF32' && bits64=0
# Where the twins stand in, the 32-bit forms may not be imported.
twins=""
[ "$glibc" = 1 ] && [ "$bits64" = 0 ] && twins=$time64

"$nm" -D --undefined-only "$lib" | while read -r kind sym; do
    name=${sym%%@*}
    case "$sym" in
        *GLIBCXX*|*CXXABI*|*GCC_*) echo "C++ or libgcc runtime import: $sym"; exit 1 ;;
    esac
    case " $twins " in *":$name "*) echo "32-bit file or time import: $sym"; exit 1 ;; esac
    case " $twins " in *" $name:"*) continue ;; esac
    case " $framework $portable $stack_protector " in *" $name "*) continue ;; esac
    if [ "$glibc" = 1 ]; then
        case " $fortified " in *" $name:"*) continue ;; esac
    fi
    if [ "$kind" = w ]; then
        case " $crt_weak " in *" $name "*) continue ;; esac
    fi
    echo "import outside the portable C library: $kind $sym"; exit 1
done || fail=1

for fn in $framework; do
    "$nm" -D --undefined-only "$lib" | grep -qw "$fn" || { echo "framework function not imported: $fn"; fail=1; }
done

[ $fail = 0 ] && echo "module interface ok: $lib"
exit $fail
