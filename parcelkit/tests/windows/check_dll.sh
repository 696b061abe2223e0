#!/usr/bin/env bash
# Checks a DLL's tables with objdump: its export table must hold exactly the expected names,
# and it may import from Windows system DLLs only (no compiler runtime, no zlib DLL).
#
#   check_dll.sh OBJDUMP DLL EXPECTED_NAME...
set -euo pipefail
objdump="$1"
dll="$2"
shift 2

[ -f "$dll" ] || { echo "FAIL: $dll is missing"; exit 1; }
tables="$("$objdump" -p "$dll")"

# Export names: the rows of the name pointer table, "[ordinal] name".
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" |
    sed -n 's/^\s*\[\s*[0-9]*\]\s*\(\S*\)$/\1/p' | sort)"
expected="$(printf '%s\n' "$@" | sort)"
echo "exports of $(basename "$dll"):"
sed 's/^/  /' <<<"$exports"
status=0
if [ "$exports" != "$expected" ]; then
    echo "FAIL: expected exactly:"
    sed 's/^/  /' <<<"$expected"
    status=1
fi

imports="$(sed -n 's/^\s*DLL Name: \(\S*\)$/\1/p' <<<"$tables" | sort -u)"
echo "imports: $(tr '\n' ' ' <<<"$imports")"
system_dlls='^(kernel32|msvcrt|user32|advapi32|ntdll)\.dll$'
foreign="$(grep -viE "$system_dlls" <<<"$imports" || true)"
if [ -n "$foreign" ]; then
    echo "FAIL: imports from DLLs that are not part of Windows: $(tr '\n' ' ' <<<"$foreign")"
    status=1
fi
[ $status -eq 0 ] && echo "PASS"
exit $status
