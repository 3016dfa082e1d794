#!/usr/bin/env python3
"""Reads the icon group, version block and manifest back out of a built Windows program
(with wrestool's raw extraction) and prints one line per check."""
import re
import struct
import subprocess
import sys

exe = sys.argv[1]
failures = 0


def check(ok, what, detail=""):
    global failures
    failures += 0 if ok else 1
    print(("ok   " if ok else "FAIL ") + what + (": " + detail if detail else ""))


def raw(kind, name):
    return subprocess.run(["wrestool", "-x", "--raw", "-t", str(kind), "-n", str(name), exe],
                          capture_output=True, check=False).stdout


group = raw(14, 101)
sizes = []
if len(group) >= 6:
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    for i in range(count):
        width = group[6 + 14 * i]
        sizes.append(256 if width == 0 else width)
check({16, 32, 48, 256} <= set(sizes), "resources: icon group 101 holds the logo at 16 to 256 px",
      " ".join(map(str, sizes)))

version = raw(16, 1)
fixed = version.find(struct.pack("<I", 0xFEEF04BD))
numbers = struct.unpack_from("<IIII", version, fixed + 8) if fixed >= 0 else (0, 0, 0, 0)
file_version = (numbers[0] >> 16, numbers[0] & 0xFFFF, numbers[1] >> 16, numbers[1] & 0xFFFF)
product_version = (numbers[2] >> 16, numbers[2] & 0xFFFF, numbers[3] >> 16, numbers[3] & 0xFFFF)
check(file_version == (1, 1, 0, 2) and product_version == (1, 1, 0, 2),
      "resources: numeric version 1.1.0.2", f"{file_version} {product_version}")
text = version.decode("utf-16-le", errors="replace")
pairs = dict(re.findall(r"(\w+)\x00+([^\x00]+)\x00", text))
expected = {
    "CompanyName": "ru.halvarn", "InternalName": "halvarn_mobile", "ProductName": "halvarn_mobile",
    "OriginalFilename": "halvarn_mobile.exe", "FileVersion": "1.1.0+2", "ProductVersion": "1.1.0+2",
}
for key, value in expected.items():
    check(pairs.get(key) == value, f"resources: {key} is {value}", pairs.get(key, "missing"))
check(bool(pairs.get("FileDescription")), "resources: FileDescription is set")
check("040904e4" in text.lower(), "resources: strings in US English, code page 1252")
check(struct.pack("<HH", 0x409, 1252) in version, "resources: translation 0x409 / 1252")

manifest = raw(24, 1).decode("utf-8", errors="replace")
check('level="asInvoker"' in manifest and 'uiAccess="false"' in manifest,
      "resources: manifest runs as invoker without UI access")
check(">PerMonitorV2<" in manifest, "resources: manifest asks for per-monitor DPI awareness v2")
check("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in manifest, "resources: manifest supports Windows 10 and later")

headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True).stdout
check("(Windows GUI)" in headers, "resources: GUI subsystem")
sys.exit(1 if failures else 0)
