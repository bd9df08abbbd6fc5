#!/usr/bin/env bash
# What Windows demands of the executables we hand to users and Wine lets
# pass: every imported DLL ships with Windows 10 and 11, the PE header asks
# for no newer Windows than 10, and the embedded manifest is one that the
# side-by-side loader accepts (Windows refuses to start a program whose
# manifest is malformed; Wine starts it anyway).
#
#   scripts/test-windows-exe.sh EXE...
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
check="$top/scripts/check-windows-imports.sh"
[ "$#" -gt 0 ] || { echo "usage: $0 EXE..." >&2; exit 2; }
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

for exe in "$@"; do
  name="$(basename "$exe")"

  # 1. Imports: system DLLs only.
  "$check" "$exe" || fail "$name imports a DLL that Windows does not ship"

  # The check itself must notice an import that is not on the list: with
  # kernel32.dll taken off the list, the same executable must be refused.
  reduced="$(mktemp)"
  grep -vi '^kernel32\.dll' "$top/scripts/windows-system-dlls.txt" > "$reduced"
  if out="$("$check" --allowed "$reduced" "$exe" 2>&1)"; then
    fail "the import check accepted $name with kernel32.dll off the list"
  elif ! grep -qi 'kernel32\.dll' <<<"$out"; then
    fail "the import check refused $name without naming kernel32.dll: $out"
  fi
  rm -f "$reduced"

  # 2. The header: a 64-bit console program for Windows 10 or older.
  header="$(x86_64-w64-mingw32-objdump -p "$exe")"
  grep -q '^Magic[[:space:]]*020b' <<<"$header" || fail "$name is not a PE32+ (64-bit) image"
  for field in MajorOSystemVersion MajorSubsystemVersion; do
    v="$(sed -n "s/^$field[[:space:]]*//p" <<<"$header" | head -n 1)"
    if [ -z "$v" ] || [ "$v" -gt 10 ]; then fail "$name: $field is '$v' (Windows 10 is 10)"; fi
  done

  # 3. The manifest inside the executable (resource type 24, id 1).
  manifest="$(mktemp)"
  if ! python3 - "$exe" "$manifest" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', data, 0x3C)[0]
assert data[pe:pe + 4] == b'PE\0\0', 'no PE signature'
sections = struct.unpack_from('<H', data, pe + 6)[0]
opt_size = struct.unpack_from('<H', data, pe + 20)[0]
opt = pe + 24
rsrc_rva = struct.unpack_from('<I', data, opt + 112 + 2 * 8)[0]  # data directory 2: resources
sec = opt + opt_size
def rva_to_off(rva):
    for i in range(sections):
        s = sec + 40 * i
        vsize, va, rsize, raw = struct.unpack_from('<IIII', data, s + 8)
        if va <= rva < va + max(vsize, rsize):
            return raw + rva - va
    raise SystemExit('resource address outside every section')
base = rva_to_off(rsrc_rva)
def entries(off):
    named, ids = struct.unpack_from('<HH', data, off + 12)
    for i in range(named + ids):
        ident, target = struct.unpack_from('<II', data, off + 16 + 8 * i)
        yield ident, target
def find(off, ident):
    for i, t in entries(off):
        if i == ident:
            return t
    raise SystemExit('resource %d not found' % ident)
t = find(base, 24)                 # RT_MANIFEST
t = find(base + (t & 0x7FFFFFFF), 1)  # CREATEPROCESS_MANIFEST_RESOURCE_ID
lang = next(entries(base + (t & 0x7FFFFFFF)))[1]
rva, size = struct.unpack_from('<II', data, base + lang)
off = rva_to_off(rva)
open(sys.argv[2], 'wb').write(data[off:off + size])
PY
  then
    fail "$name carries no application manifest (resource 24/1)"
  else
    python3 - "$manifest" <<'PY' || fail "$name: the manifest would be refused by Windows"
import re, sys, xml.etree.ElementTree as ET
ns = '{urn:schemas-microsoft-com:asm.v1}'
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == ns + 'assembly', 'root element is %s' % root.tag
assert root.get('manifestVersion') == '1.0', 'manifestVersion must be 1.0'
for ident in root.iter(ns + 'assemblyIdentity'):
    assert re.fullmatch(r'\d+\.\d+\.\d+\.\d+', ident.get('version', '')), 'version %r is not a.b.c.d' % ident.get('version')
    arch = ident.get('processorArchitecture', '*')
    assert arch in ('amd64', '*'), 'processorArchitecture %r in a 64-bit program' % arch
levels = [e.get('level') for e in root.iter() if e.tag.endswith('requestedExecutionLevel')]
assert all(l in ('asInvoker', 'highestAvailable', 'requireAdministrator') for l in levels), levels
print('manifest: well-formed, identity and execution level accepted')
PY
  fi
  rm -f "$manifest"
done
exit "$failed"
