#!/usr/bin/env python3
"""Damaged-image campaign: makes damaged copies of the fixture images and runs a full recursive
listing and a recovery of everything on each, under a time bound.

Counts crashes (signals, sanitizer reports), hangs (bound exceeded), files written outside the
destination folder, source images changed, and how many intact files of the manifest still came
back byte-identical. Exits non-zero when any of the first four is not zero.

    corrupt.py --cli PATH --fixtures DIR [--per-image N] [--seed S] [--timeout SEC] [--keep DIR]
               [--jobs N] [--images NAME...] [--deep]

Images of volumes, of whole disks (partition tables) and in containers (E01, VHD, VHDX, VMDK,
QCOW2) are all taken: each damaged copy is asked for its volumes first, and every usable one is
listed and recovered. With --deep the listing and the recovery are deep scans, and the damage
may fall anywhere on the image, where the traces of earlier file systems lie.

Each case's damage comes from its own generator, seeded by the seed, the image and the case
number, so a case can be made again alone and the cases can run in parallel.
"""
import argparse
import hashlib
import json
import multiprocessing
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

IMAGES = ["fat12.img", "fat16.img", "fat32.img", "fatcases16.img", "fatcases32.img", "ntfs.img", "ntfs512.img",
          "ntfs_cases.img", "exfat.img"]
# Whole disks (MBR with extended partitions, GPT, 4K sectors, tables that lie) and containers.
DISK_IMAGES = ["mbr.img", "gpt.img", "gpt4k.img", "overlap.img", "outside.img", "mbr.vhd", "gpt.qcow2",
               "ext.E01", "single.vhdx", "ext.vmdk"]
# Volumes formatted over, without a boot sector, a disk without its table, carving.
DEEP_IMAGES = ["deep_ntfs.img", "deep_ntfs_disk.img", "deepfat32-other.img", "deepfat32-noboot.img",
               "deepexfat-other.img", "carve.img"]
CONTAINER_MAGIC = (b"EVF\x09\x0d\x0a\xff\x00", b"conectix", b"vhdxfile", b"KDMV", b"QFI\xfb")


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def read_manifest(path):
    out = []
    if not os.path.exists(path):
        return out
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            p = line.rstrip("\n").split("\t")
            if len(p) >= 6 and p[0] == "file":
                out.append({"path": p[1], "size": int(p[2]), "sha": p[3],
                            "deleted": p[4] == "deleted", "intact": p[5] == "intact"})
    return out


def exfat_layout(data):
    """(sector bytes, cluster bytes, FAT offset, FAT bytes, heap offset, cluster count) of an
    exFAT boot sector."""
    fat, fat_len, heap, count = struct.unpack_from("<IIII", data, 0x50)
    bps = 1 << min(12, max(9, data[0x6C]))
    cb = bps << min(16, data[0x6D])
    return bps, cb, fat * bps, fat_len * bps, heap * bps, count


def exfat_sets(data, limit=1 << 26):
    """Offsets of the file entries (live or deleted) in the first part of an exFAT heap."""
    _bps, _cb, _fat, _fat_len, heap, _count = exfat_layout(data)
    end = min(len(data), heap + limit)
    return [o for o in range(heap, end - 96, 32)
            if data[o] in (0x85, 0x05) and data[o + 32] in (0xC0, 0x40) and 2 <= data[o + 1] <= 18]


def is_container(data):
    return any(data.startswith(m) for m in CONTAINER_MAGIC) or data[-512:-504] == b"conectix"


def has_table(data):
    """A partition table in sector 0 (an MBR's signature and no file system's own fields)."""
    return len(data) >= 1024 and data[510:512] == b"\x55\xaa" and data[3:11] not in (b"NTFS    ", b"EXFAT   ") \
        and data[0x36:0x3B] != b"FAT12" and data[0x36:0x3B] != b"FAT16" and data[0x52:0x57] != b"FAT32"


def metadata_regions(data):
    """Byte ranges holding file-system metadata, from the boot sector (best effort)."""
    if len(data) < 512:
        return [(0, len(data))]
    if is_container(data):
        # The container's header and tables sit at its start (and a VHD's footer at its end).
        return [(0, min(len(data), 1 << 20)), (max(0, len(data) - 65536), len(data))]
    if has_table(data):
        # MBR and GPT (header and entries), the backup GPT at the disk's end, and the first
        # sectors of the disk, where extended partitions' tables and boot sectors lie.
        return [(0, min(len(data), 34 * 4096)), (max(0, len(data) - 34 * 4096), len(data)),
                (0, min(len(data), 16 << 20))]
    if data[3:11] == b"EXFAT   ":
        bps, cb, fat, fat_len, heap, _count = exfat_layout(data)
        # Both boot regions, the FAT, and the first clusters, where the bitmap, the up-case
        # table and the first directories lie.
        return [(0, min(len(data), 24 * bps)), (min(fat, len(data)), min(fat + fat_len, len(data))),
                (min(heap, len(data)), min(heap + 64 * cb, len(data)))]
    bps = struct.unpack_from("<H", data, 11)[0] or 512
    if data[3:11] == b"NTFS    ":
        spc = data[13] or 8
        cluster = bps * spc
        mft = struct.unpack_from("<Q", data, 0x30)[0] * cluster
        size = 1024 * 2048  # the first records, where everything small lives
        return [(0, 512), (min(mft, len(data)), min(mft + size, len(data)))]
    reserved = struct.unpack_from("<H", data, 14)[0]
    nfats = data[16] or 2
    fat_sectors = struct.unpack_from("<H", data, 22)[0] or struct.unpack_from("<I", data, 36)[0]
    root_entries = struct.unpack_from("<H", data, 17)[0]
    spc = data[13] or 1
    meta_end = (reserved + nfats * fat_sectors) * bps + root_entries * 32
    # Directories live among the first clusters of the data area of a small fixture.
    meta_end = min(len(data), meta_end + 64 * spc * bps)
    return [(0, max(512, meta_end))]


def fat_info(data):
    bps = struct.unpack_from("<H", data, 11)[0] or 512
    reserved = struct.unpack_from("<H", data, 14)[0]
    fat_sectors = struct.unpack_from("<H", data, 22)[0]
    fat32 = fat_sectors == 0
    if fat32:
        fat_sectors = struct.unpack_from("<I", data, 36)[0]
    return reserved * bps, fat_sectors * bps, fat32


def nonresident_runs(data, region):
    """Offsets of the first mapping pair of every non-resident attribute in the MFT region."""
    lo, hi = region
    out = []
    for rec in range(lo - lo % 1024, min(hi, len(data)) - 1024 + 1, 1024):
        if data[rec:rec + 4] != b"FILE":
            continue
        off = struct.unpack_from("<H", data, rec + 0x14)[0]
        while 0 < off < 1024 - 16:
            t, ln = struct.unpack_from("<II", data, rec + off)
            if t == 0xFFFFFFFF or ln < 16 or off + ln > 1024:
                break
            if data[rec + off + 8] == 1 and ln >= 0x40:
                runs = struct.unpack_from("<H", data, rec + off + 0x20)[0]
                if 0 < runs < ln:
                    out.append(rec + off + runs)
            off += ln
    return out


def attributes(data, region, types=None):
    """(record, attribute offset, type, length) of the attributes in the MFT region's records."""
    lo, hi = region
    out = []
    for rec in range(lo - lo % 1024, min(hi, len(data)) - 1024 + 1, 1024):
        if data[rec:rec + 4] != b"FILE":
            continue
        off = struct.unpack_from("<H", data, rec + 0x14)[0]
        while 0 < off < 1024 - 16:
            t, ln = struct.unpack_from("<II", data, rec + off)
            if t == 0xFFFFFFFF or ln < 16 or off + ln > 1024:
                break
            if types is None or t in types:
                out.append((rec, rec + off, t, ln))
            off += ln
    return out


def resident_value(data, attr, ln):
    """Offset and length of a resident attribute's value, or None."""
    if data[attr + 8] != 0:
        return None
    vlen, voff = struct.unpack_from("<IH", data, attr + 0x10)
    return (attr + voff, vlen) if voff + vlen <= ln else None


def fat_layout(data):
    """(cluster bytes, data start, clusters, table offset, entry width or 0 for FAT12)."""
    bps = struct.unpack_from("<H", data, 11)[0] or 512
    spc = data[13] or 1
    reserved = struct.unpack_from("<H", data, 14)[0]
    nfats = data[16] or 1
    root_entries = struct.unpack_from("<H", data, 17)[0]
    total = struct.unpack_from("<H", data, 19)[0] or struct.unpack_from("<I", data, 32)[0]
    fat_sectors = struct.unpack_from("<H", data, 22)[0] or struct.unpack_from("<I", data, 36)[0]
    root_sectors = (root_entries * 32 + bps - 1) // bps
    start = (reserved + nfats * fat_sectors + root_sectors) * bps
    clusters = max(0, (total * bps - start) // (bps * spc))
    width = 0 if clusters < 4085 else 2 if clusters < 65525 else 4
    return bps * spc, start, clusters, reserved * bps, width


def dir_flood(data, rng):
    """Free space full of directory-like clusters: every free cluster (or a random share of
    them) gets a "." and ".." entry and is then filled with deleted subdirectories naming other
    clusters, so that each looks full and names more of its kind."""
    cb, start, clusters, fat, width = fat_layout(data)
    if cb < 64 or clusters < 2 or start >= len(data):
        return False
    share = rng.choice([1.0, 1.0, 0.5, 0.1])
    for c in range(2, clusters + 2):
        at = start + (c - 2) * cb
        if at + cb > len(data):
            break
        if width:
            pos = fat + c * width
            if pos + width > len(data) or int.from_bytes(data[pos:pos + width], "little") & 0x0FFFFFFF:
                continue
        if rng.random() > share:
            continue
        e = bytearray(cb)
        e[0:11] = b".          "
        e[11] = 0x10
        struct.pack_into("<HH", e, 20, c >> 16, c & 0xFFFF)
        e[32:43] = b"..         "
        e[43] = 0x10
        for k in range(2, cb // 32):
            t = rng.randrange(2, clusters + 2)
            o = 32 * k
            e[o:o + 11] = b"\xe5" + ("D%06d" % (k % 1000000)).encode()[:7] + b"   "
            e[o + 11] = 0x10
            struct.pack_into("<HHHHI", e, o + 20, t >> 16, 0x6000, 0x5021, t & 0xFFFF, 0)
        data[at:at + cb] = e
    return True


def damage(data, rng, deep=False):
    """One random kind of damage; returns (description, new bytes)."""
    data = bytearray(data)
    regions = metadata_regions(data)
    lo, hi = rng.choice(regions)
    hi = max(hi, lo + 1)
    kinds = ["flip", "flip", "flip", "zero-sector", "dup-sector", "truncate",
             "fat-loop", "mft-hostile", "runs-beyond", "random-bytes", "dir-flood",
             "data-flip", "ntfs-parent-ref", "ntfs-attr-list", "ntfs-stream",
             "exfat-set", "exfat-set", "exfat-chain"]
    if has_table(data):
        kinds += ["table"] * 6
    if deep:
        kinds += ["anywhere"] * 6
    kind = rng.choice(kinds)
    ntfs = data[3:11] == b"NTFS    "
    exfat = data[3:11] == b"EXFAT   "
    sector = 512
    if kind == "flip":
        for _ in range(rng.randint(1, 64)):
            i = rng.randrange(lo, min(hi, len(data)))
            data[i] ^= 1 << rng.randrange(8)
    elif kind == "zero-sector":
        s = rng.randrange(lo, hi) // sector * sector
        data[s:s + sector] = bytes(min(sector, len(data) - s))
    elif kind == "dup-sector":
        a = rng.randrange(lo, hi) // sector * sector
        b = rng.randrange(lo, hi) // sector * sector
        chunk = bytes(data[a:a + sector])
        data[b:b + len(chunk)] = chunk
    elif kind == "table" and has_table(data):
        # Partition entries with hostile starts, sizes and types; a GPT header's and entries'
        # fields (sizes, counts, LBAs) with or without a matching checksum.
        for _ in range(rng.randint(1, 8)):
            which = rng.choice(["mbr", "mbr", "gpt-header", "gpt-entry", "ebr"])
            if which == "mbr":
                e = 446 + 16 * rng.randrange(4)
                field = rng.choice([(4, "<B"), (8, "<I"), (12, "<I")])
                value = rng.choice([0, 1, 0x05, 0x0F, 0xEE, 0xFFFFFFFF, rng.randrange(1 << 32)])
                struct.pack_into(field[1], data, e + field[0], value & (0xFF if field[1] == "<B" else 0xFFFFFFFF))
            elif which == "gpt-header":
                for base in (512, 4096):
                    if data[base:base + 8] == b"EFI PART":
                        at = base + rng.choice([12, 24, 32, 40, 48, 72, 80, 84])
                        struct.pack_into("<I", data, at, rng.choice([0, 1, 128, 0xFFFFFFFF, rng.randrange(1 << 32)]))
                        if rng.random() < 0.5:
                            hs = struct.unpack_from("<I", data, base + 12)[0]
                            if 92 <= hs <= 512:
                                struct.pack_into("<I", data, base + 16, 0)
                                struct.pack_into("<I", data, base + 16, zlib.crc32(bytes(data[base:base + hs])))
            elif which == "gpt-entry":
                for base in (1024, 8192):
                    if base + 128 <= len(data) and any(data[base:base + 16]):
                        at = base + 128 * rng.randrange(4) + rng.choice([32, 40])
                        struct.pack_into("<Q", data, at, rng.choice([0, 1, 1 << 40, (1 << 64) - 1, rng.randrange(1 << 24)]))
            else:
                # An extended partition's chain: its link pointing back at itself or earlier.
                for e in range(446, 510, 16):
                    if data[e + 4] in (0x05, 0x0F):
                        start = struct.unpack_from("<I", data, e + 8)[0] * 512
                        if start + 512 <= len(data) and data[start + 510:start + 512] == b"\x55\xaa":
                            struct.pack_into("<I", data, start + 446 + 16 + 8, rng.choice([0, 1, rng.randrange(1 << 16)]))
    elif kind == "anywhere":
        # Sectors anywhere zeroed, copied over others or flipped: where the deep scan looks.
        for _ in range(rng.randint(1, 32)):
            a = rng.randrange(0, len(data)) // sector * sector
            how = rng.choice(["zero", "copy", "flip"])
            if how == "zero":
                data[a:a + sector] = bytes(min(sector, len(data) - a))
            elif how == "copy":
                b = rng.randrange(0, len(data)) // sector * sector
                chunk = bytes(data[b:b + sector])
                data[a:a + len(chunk)] = chunk[:len(data) - a]
            else:
                i = a + rng.randrange(min(sector, len(data) - a))
                data[i] ^= 1 << rng.randrange(8)
    elif kind == "truncate":
        cut = rng.randrange(0, len(data))
        del data[cut:]
    elif kind == "exfat-set" and exfat and exfat_sets(data):
        # Entry sets with hostile fields: counts, name lengths, flags, first clusters and
        # lengths past the volume, in-use bits flipped (live and deleted sets alike).
        sets = exfat_sets(data)
        for _ in range(rng.randint(1, 16)):
            o = rng.choice(sets)
            field = rng.choice(["count", "namelen", "flags", "first", "length", "valid", "inuse", "attr"])
            if field == "count":
                data[o + 1] = rng.choice([0, 1, 2, 17, 18, 19, 255])
            elif field == "namelen":
                data[o + 32 + 3] = rng.choice([0, 1, 15, 16, 255])
            elif field == "flags":
                data[o + 32 + 1] = rng.randrange(256)
            elif field == "first":
                struct.pack_into("<I", data, o + 32 + 20, rng.choice([0, 1, 2, 0xFFFFFFFF, rng.randrange(1 << 32)]))
            elif field in ("length", "valid"):
                at = o + 32 + (24 if field == "length" else 8)
                struct.pack_into("<Q", data, at, rng.choice([0, 1, 1 << 40, (1 << 64) - 1, rng.randrange(1 << 32)]))
            elif field == "inuse":
                data[o + 32 * rng.randrange(3)] ^= 0x80
            else:
                struct.pack_into("<H", data, o + 4, rng.choice([0x10, 0x20, 0xFFFF]))
    elif kind == "exfat-chain" and exfat:
        # FAT entries that loop back, point past the heap or into the bitmap.
        _bps, _cb, fat, fat_len, _heap, count = exfat_layout(data)
        for _ in range(rng.randint(1, 32)):
            c = rng.randrange(2, max(3, min(count + 2, fat_len // 4)))
            if fat + 4 * c + 4 <= len(data):
                struct.pack_into("<I", data, fat + 4 * c, rng.choice([c, c - 1, 2, 0, count + 2, 0xFFFFFFF7,
                                                                      rng.randrange(2, count + 2)]))
    elif kind == "fat-loop" and data[3:11] not in (b"NTFS    ", b"EXFAT   ") and not has_table(data) \
            and not is_container(data):
        off, size, fat32 = fat_info(data)
        if size > 16 and off + size <= len(data):
            width = 4 if fat32 else 2
            n = max(3, size // width)
            c = rng.randrange(2, n - 1)
            target = rng.choice([c, c - 1 if c > 2 else c, rng.randrange(2, n)])
            struct.pack_into("<I" if fat32 else "<H", data, off + c * width, target & (0xFFFFFFFF if fat32 else 0xFFFF))
    elif kind == "dir-flood" and data[3:11] not in (b"NTFS    ", b"EXFAT   ") and dir_flood(data, rng):
        pass
    elif kind == "data-flip":
        # Damage where the new passes read: anywhere on the volume, free space included.
        for _ in range(rng.randint(1, 256)):
            i = rng.randrange(0, len(data))
            data[i] ^= 1 << rng.randrange(8)
    elif kind == "mft-hostile" and data[3:11] == b"NTFS    ":
        lo2, hi2 = regions[-1]
        for _ in range(rng.randint(1, 16)):
            rec = (rng.randrange(lo2, max(lo2 + 1, hi2)) // 1024) * 1024
            field = rng.choice([0x04, 0x06, 0x14, 0x18, 0x1C, rec % 1024 + 0x38, 0x3C, 0x40, 0x48])
            pos = rec + (field % 1024)
            if pos + 2 <= len(data):
                struct.pack_into("<H", data, pos, rng.choice([0, 1, 0x7FFF, 0xFFFF, rng.randrange(65536)]))
    elif kind == "runs-beyond" and data[3:11] == b"NTFS    " and nonresident_runs(data, regions[-1]):
        # The first run of some non-resident attributes starts far beyond the volume, or its
        # length does.
        runs = nonresident_runs(data, regions[-1])
        for _ in range(rng.randint(1, 8)):
            pos = rng.choice(runs)
            header = data[pos]
            nlen, noff = header & 0x0F, header >> 4
            if nlen == 0 or noff == 0 or pos + 1 + nlen + noff > len(data):
                continue
            target = rng.choice(["offset", "length"])
            width, at = (noff, pos + 1 + nlen) if target == "offset" else (nlen, pos + 1)
            value = rng.choice([(1 << (8 * width - 1)) - 1, rng.randrange(1 << (8 * width))])
            data[at:at + width] = value.to_bytes(width, "little")
    elif kind == "ntfs-parent-ref" and ntfs and attributes(data, regions[-1], {0x30}):
        # Parents' references point elsewhere: another record, another sequence number, the
        # entry itself (orphans, loops, folders that are files).
        names = attributes(data, regions[-1], {0x30})
        for _ in range(rng.randint(1, 16)):
            rec, attr, _t, ln = rng.choice(names)
            v = resident_value(data, attr, ln)
            if v is None or v[1] < 8:
                continue
            which = rng.choice(["record", "seq", "self"])
            if which == "record":
                struct.pack_into("<I", data, v[0], rng.choice([0, 5, rng.randrange(64), rng.randrange(1 << 32)]))
            elif which == "seq":
                struct.pack_into("<H", data, v[0] + 6, rng.choice([0, 1, 0xFFFF, rng.randrange(65536)]))
            else:
                struct.pack_into("<I", data, v[0], (rec - regions[-1][0]) // 1024)
    elif kind == "ntfs-attr-list" and ntfs and attributes(data, regions[-1]):
        # An attribute list with hostile entries: in record 0 (the MFT's own) an attribute turned
        # into one, elsewhere the entries of existing lists scrambled (VCNs, references, lengths).
        mft0 = [a for a in attributes(data, regions[-1]) if a[0] == regions[-1][0] and a[2] in (0x10, 0x30)]
        lists = attributes(data, regions[-1], {0x20})
        if mft0 and (not lists or rng.random() < 0.5):
            rec, attr, _t, ln = rng.choice(mft0)
            struct.pack_into("<I", data, attr, 0x20)
            v = resident_value(data, attr, ln)
            if v is not None:
                for at in range(v[0], v[0] + v[1] - 0x20 + 1, 0x20):
                    struct.pack_into("<IHBB", data, at, 0x80, 0x20, 0, 0x1A)
                    struct.pack_into("<QQ", data, at + 8, rng.choice([0, 1, 8, rng.randrange(1 << 20)]),
                                     rng.choice([0, 1, 2, 3, 5, rng.randrange(1 << 16)]) | (rng.randrange(4) << 48))
        elif lists:
            rec, attr, _t, ln = rng.choice(lists)
            v = resident_value(data, attr, ln)
            if v is not None and v[1] > 0:
                for _ in range(rng.randint(1, 16)):
                    i = v[0] + rng.randrange(v[1])
                    data[i] = rng.randrange(256)
    elif kind == "ntfs-stream" and ntfs and attributes(data, regions[-1], {0x80}):
        # Streams' names: an unnamed $DATA given a name (the bytes after its header), a named one
        # a length past its attribute.
        streams = attributes(data, regions[-1], {0x80})
        for _ in range(rng.randint(1, 8)):
            rec, attr, _t, ln = rng.choice(streams)
            data[attr + 9] = rng.choice([1, 2, 4, 0xFF, rng.randrange(256)])
            if rng.random() < 0.5:
                struct.pack_into("<H", data, attr + 0x0A, rng.choice([0x18, 0x40, ln - 2, 0xFFFF]))
    else:
        kind = "random-bytes"
        s = rng.randrange(lo, hi)
        n = rng.randint(1, 256)
        data[s:s + n] = bytes(rng.randrange(256) for _ in range(min(n, len(data) - s)))
    return kind, bytes(data)


def run(cmd, timeout):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "hang", ""


def is_crash(rc, err):
    if rc == "hang":
        return False
    return rc < 0 or rc >= 128 or "Sanitizer" in err or "runtime error:" in err


_ORIGINALS = {}


def run_case(job):
    """One damaged copy: list it, recover everything from it, look for harm. Runs in a worker."""
    cli, fixtures, name, i, seed, timeout, keep, work, deep = job
    src = os.path.join(fixtures, name)
    if name not in _ORIGINALS:
        with open(src, "rb") as f:
            _ORIGINALS[name] = f.read()
    rng = random.Random(f"{seed}/{name}/{i}{'/deep' if deep else ''}")
    kind, damaged = damage(_ORIGINALS[name], rng, deep)
    case = os.path.join(work, f"case-{os.getpid()}")
    shutil.rmtree(case, ignore_errors=True)
    os.makedirs(os.path.join(case, "out"))
    # The name keeps its extension: containers are told by it as well as by their bytes.
    img_name = "damaged" + os.path.splitext(name)[1]
    img = os.path.join(case, img_name)
    with open(img, "wb") as f:
        f.write(damaged)
    os.chmod(img, 0o444)
    before = hashlib.sha256(damaged).hexdigest()
    problems, errs = [], []

    def check(what, rc, err):
        if rc == "hang":
            problems.append(f"hang({what})")
        elif is_crash(rc, err):
            problems.append(f"crash({what} rc={rc})")
            errs.append(err)

    # Which volumes the copy holds: the image itself, or each usable partition of a disk.
    targets = [img]
    try:
        p = subprocess.run([cli, "volumes", img, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        check("volumes", p.returncode, p.stderr.decode("utf-8", "replace"))
        if p.returncode == 0:
            found = [v["path"] for v in json.loads(p.stdout or b"[]") if v.get("partition") and v.get("usable")]
            if found:
                targets = found[:4]
    except subprocess.TimeoutExpired:
        problems.append("hang(volumes)")
    except ValueError:
        problems.append("bad-json(volumes)")
    extra = ["--deep"] if deep else []
    for k, target in enumerate(targets):
        check("list", *run([cli, "list", target, "--recursive", "--json"] + extra, timeout))
        check("recover", *run([cli, "recover", target, "--recursive", "--to", os.path.join(case, "out", str(k))]
                              + extra, timeout))
    outside = sorted(set(os.listdir(case)) - {"out", img_name})
    if outside:
        problems.append(f"escape{outside}")
    if sha256_file(img) != before:
        problems.append("source-changed")
    back = set()
    for root, _, files in os.walk(os.path.join(case, "out")):
        for fn in files:
            back.add(sha256_file(os.path.join(root, fn)))
    if problems and keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(img, os.path.join(keep, f"{name}-{i}-{kind}.img"))
    shutil.rmtree(case, ignore_errors=True)
    return name, i, kind, problems, "\n".join(errs), back


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--per-image", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--keep", help="folder to keep the damaged images that misbehaved")
    ap.add_argument("--jobs", type=int, default=1, help="cases run at once")
    ap.add_argument("--images", nargs="+", help="fixture images to damage (default: the volumes'; "
                    "'disks' and 'deep' name the whole-disk and container images and the deep scan's)")
    ap.add_argument("--deep", action="store_true", help="list and recover with a deep scan")
    args = ap.parse_args()
    named = {"volumes": IMAGES, "disks": DISK_IMAGES, "deep": DEEP_IMAGES}
    images = [n for x in (args.images or ["deep" if args.deep else "volumes"]) for n in named.get(x, [x])]

    totals = {"runs": 0, "crashes": 0, "hangs": 0, "escapes": 0, "source_changed": 0,
              "intact_expected": 0, "intact_back": 0}
    work = tempfile.mkdtemp(prefix="fq-campaign-")
    try:
        for name in images:
            src = os.path.join(args.fixtures, name)
            if not os.path.exists(src):
                print(f"{name}: missing, skipped")
                continue
            manifest = read_manifest(os.path.splitext(src)[0] + ".manifest")
            wanted = {e["sha"] for e in manifest if e["intact"]}
            stats = dict.fromkeys(totals, 0)
            kinds = {}
            jobs = [(os.path.abspath(args.cli), args.fixtures, name, i, args.seed, args.timeout, args.keep, work,
                     args.deep) for i in range(args.per_image)]
            with multiprocessing.Pool(max(1, args.jobs)) as pool:
                for name_, i, kind, problems, err, back in pool.imap_unordered(run_case, jobs):
                    stats["runs"] += 1
                    kinds[kind] = kinds.get(kind, 0) + 1
                    stats["intact_expected"] += len(wanted)
                    stats["intact_back"] += len(wanted & back)
                    for p in problems:
                        key = ("hangs" if p.startswith("hang") else "crashes" if p.startswith(("crash", "bad-json"))
                               else "escapes" if p.startswith("escape") else "source_changed")
                        stats[key] += 1
                    if problems:
                        print(f"{name_} #{i} {kind}: {' '.join(problems)}")
                        if err:
                            print(err[-2000:])
                        sys.stdout.flush()
            for k in totals:
                totals[k] += stats[k]
            print(f"{name}: runs {stats['runs']}, crashes {stats['crashes']}, hangs {stats['hangs']}, "
                  f"escapes {stats['escapes']}, source changed {stats['source_changed']}, "
                  f"intact files back {stats['intact_back']}/{stats['intact_expected']}; damage "
                  + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    bad = totals["crashes"] + totals["hangs"] + totals["escapes"] + totals["source_changed"]
    print(f"total: runs {totals['runs']}, crashes {totals['crashes']}, hangs {totals['hangs']}, "
          f"escapes {totals['escapes']}, source changed {totals['source_changed']}, "
          f"intact files back {totals['intact_back']}/{totals['intact_expected']}")
    print(f"{totals['runs']} runs, {bad} problems")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
