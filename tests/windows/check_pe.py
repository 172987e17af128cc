#!/usr/bin/env python3
"""Checks what a Windows program carries for the Explorer and the system: the version resource
(product name, the project's version, the company with the project's address), an icon, and a
manifest holding the given strings.
    check_pe.py EXE VERSION [MANIFEST_STRING...]
Prints what is wrong and exits 1; exits 0 when all is there."""
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24


def resources(pe, kind):
    """The bytes of every resource of one type."""
    out = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                d = lang.data.struct
                out.append(pe.get_data(d.OffsetToData, d.Size))
    return out


def main():
    exe, version, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    pe = pefile.PE(exe)
    errors = []
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for fi in info:
            for table in getattr(fi, "StringTable", []):
                strings.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
    want = {"ProductName": "岚鹊文件恢复", "ProductVersion": version, "FileVersion": version}
    for key, value in want.items():
        if strings.get(key) != value:
            errors.append(f"{key} is {strings.get(key)!r}, want {value!r}")
    if "https://fernquill.example.org" not in strings.get("CompanyName", ""):
        errors.append(f"CompanyName {strings.get('CompanyName')!r} names no address")
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    numbers = [int(x) for x in version.split(".")] + [0]
    if fixed is None or [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                         fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF] != numbers:
        errors.append("the fixed file version is not " + version)
    if not resources(pe, RT_GROUP_ICON) or not resources(pe, RT_ICON):
        errors.append("no icon")
    manifests = resources(pe, RT_MANIFEST)
    if len(manifests) != 1:
        errors.append(f"{len(manifests)} manifests, want 1")
    else:
        for s in wanted:
            if s.encode("utf-8") not in manifests[0]:
                errors.append(f"the manifest lacks {s!r}")
    for e in errors:
        print(f"{exe}: {e}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
