#!/usr/bin/env python3
"""Reads what the Windows build's checks need from its programs and libraries (PE files): the
time stamps their headers can carry and their resources, the application manifest among them.

    scripts/windows_pe.py check FOLDER PATH...
        fails when a program or library in FOLDER carries a time stamp (the PE header's, the
        export table's, the resource directory's, a debug entry's, an import's binding), or
        holds one of the PATHs (as UTF-8 or UTF-16) in its bytes
    scripts/windows_pe.py clear-export-stamps FILE...
        sets the export table's time stamp of each FILE to 0, as strip does the PE header's
        with SOURCE_DATE_EPOCH=0
    scripts/windows_pe.py manifest PROGRAM
        prints the program's application manifest
"""

import pathlib
import struct
import sys

EXPORT_DIRECTORY, IMPORT_DIRECTORY, RESOURCE_DIRECTORY, DEBUG_DIRECTORY = 0, 1, 2, 6
RT_MANIFEST = 24
PROGRAMS = (".exe", ".dll")


class PeFile:
    """One PE file's headers and sections, read whole."""

    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.data = self.path.read_bytes()
        if self.data[:2] != b"MZ":
            raise ValueError(f"{path}: not a Windows program or library")
        header = self.u32(0x3C)
        if self.data[header:header + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE header")
        coff = header + 4
        sections, self.header_time_stamp = struct.unpack_from("<HI", self.data, coff + 2)
        optional_size = self.u16(coff + 16)
        optional = coff + 20
        magic = self.u16(optional)
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        count = self.u32(directories - 4)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i)
                            for i in range(count)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", self.data, table + 40 * i + 8)
                         for i in range(sections)]

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        """The file offset of a relative virtual address."""
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"{self.path}: address {rva:#x} is in no section")

    def directory(self, index):
        """The file offset and size of a data directory, None when the file has none."""
        if index >= len(self.directories) or not self.directories[index][0]:
            return None
        rva, size = self.directories[index]
        return self.offset(rva), size

    def time_stamps(self):
        """Every time stamp the headers carry, by where it is."""
        stamps = {"PE header": self.header_time_stamp}
        for index, name in ((EXPORT_DIRECTORY, "export table"),
                            (RESOURCE_DIRECTORY, "resource directory")):
            found = self.directory(index)
            if found:
                stamps[name] = self.u32(found[0] + 4)
        found = self.directory(DEBUG_DIRECTORY)
        if found:
            for entry in range(found[1] // 28):
                stamps[f"debug entry {entry}"] = self.u32(found[0] + 28 * entry + 4)
        found = self.directory(IMPORT_DIRECTORY)
        if found:
            descriptor = found[0]
            while any(struct.unpack_from("<5I", self.data, descriptor)):
                name = self.string(self.offset(self.u32(descriptor + 12)))
                stamps[f"import of {name}"] = self.u32(descriptor + 4)
                descriptor += 20
        return stamps

    def string(self, offset):
        return self.data[offset:self.data.index(b"\0", offset)].decode("ascii", "replace")

    def resource(self, kind, identifier):
        """The bytes of a resource given by type and number, in the first language it has."""
        found = self.directory(RESOURCE_DIRECTORY)
        if not found:
            return None
        root = found[0]
        entry = root
        for wanted in (kind, identifier, None):
            entry = self.resource_entry(root, entry, wanted)
            if entry is None:
                return None
        rva, size = struct.unpack_from("<II", self.data, entry)
        start = self.offset(rva)
        return self.data[start:start + size]

    def resource_entry(self, root, table, wanted):
        """In the resource table at `table`, the entry with number `wanted` (the first one when
        None): the offset of its subtable or of its data entry."""
        named, numbered = struct.unpack_from("<HH", self.data, table + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, table + 16 + 8 * index)
            if wanted is None or (not name & 0x80000000 and name == wanted):
                return root + (target & 0x7FFFFFFF)
        return None


def programs(folder):
    return sorted(f for f in pathlib.Path(folder).rglob("*") if f.suffix.lower() in PROGRAMS)


def clear_export_stamp(file):
    pe = PeFile(file)
    found = pe.directory(EXPORT_DIRECTORY)
    if found and pe.u32(found[0] + 4):
        data = bytearray(pe.data)
        struct.pack_into("<I", data, found[0] + 4, 0)
        pe.path.write_bytes(data)


def check(folder, paths):
    """The failures of the programs and libraries in folder, each a line."""
    needles = {path: (path.encode(), path.encode("utf-16-le")) for path in paths}
    failures = []
    files = programs(folder)
    for file in files:
        pe = PeFile(file)
        name = file.relative_to(folder)
        failures += [f"{name}: {where} time stamp {stamp:#x}"
                     for where, stamp in pe.time_stamps().items() if stamp]
        failures += [f"{name}: holds {path}"
                     for path, forms in needles.items() if any(f in pe.data for f in forms)]
    return files, failures


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == "check":
        folder, paths = arguments[1], arguments[2:]
        files, failures = check(folder, paths)
        for failure in failures:
            print(f"windows_pe: {failure}", file=sys.stderr)
        if failures or not files:
            print(f"windows_pe: {folder} depends on when or where it was built", file=sys.stderr)
            return 1
        print(f"windows_pe: the {len(files)} programs and libraries in {folder} carry no time"
              f" stamp and none of {', '.join(paths)}")
        return 0
    if len(arguments) >= 2 and arguments[0] == "clear-export-stamps":
        for file in arguments[1:]:
            clear_export_stamp(file)
        return 0
    if len(arguments) == 2 and arguments[0] == "manifest":
        manifest = PeFile(arguments[1]).resource(RT_MANIFEST, 1)
        if manifest is None:
            print(f"windows_pe: {arguments[1]} has no application manifest", file=sys.stderr)
            return 1
        sys.stdout.write(manifest.decode("utf-8"))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
