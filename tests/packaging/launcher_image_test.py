#!/usr/bin/python3
"""Reads a built program image, the launcher's or one of the diagnostic's
two, and checks its header, imports and resources.

  launcher_image_test.py IMAGE SOURCE_DIR BUILD_DIR [SAMPLE_INSTALLATION]

The image's file name tells which program it is: "Vornaxel RPG.exe", the
diagnostic's window "Vornaxel RPG - Diagnostico.exe" or its text tool
"Vornaxel RPG - Diagnostico.com". All are built with the same settings; the
text tool is a console program, whose manifest only asks for no elevation,
and the window binds the common controls and is aware of each monitor's
DPI.

Run with Debian's /usr/bin/python3, which has python3-pefile. The build is
unsigned; with VORNAXEL_SIGNED_IMAGE=1 in the environment, IMAGE is a
signed copy of it, whose one difference is the signature at its end.
"""
import io
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

import pefile

IMAGE_PATH, SOURCE_DIR, BUILD_DIR = sys.argv[1:4]
PROGRAM = os.path.basename(IMAGE_PATH)
if PROGRAM not in ("Vornaxel RPG.exe", "Vornaxel RPG - Diagnostico.exe", "Vornaxel RPG - Diagnostico.com"):
    sys.exit(f"{IMAGE_PATH} is none of the programs")
IS_LAUNCHER = PROGRAM == "Vornaxel RPG.exe"
IS_WINDOW = PROGRAM == "Vornaxel RPG - Diagnostico.exe"
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "bcrypt.dll", "msvcrt.dll"}
# The diagnostic's restore downloads release files: WinHTTP, and the
# certificate store to tell why a server's certificate was refused. The
# launcher never touches the network.
RESTORE_DLLS = {"winhttp.dll", "crypt32.dll"}
# The diagnostic's window: the common controls and the fonts (the save
# dialog's comdlg32 is loaded only when it opens).
WINDOW_DLLS = {"comctl32.dll", "gdi32.dll"}
SAMPLE_INSTALLATION = sys.argv[4] if len(sys.argv) > 4 else None
SIGNED = os.environ.get("VORNAXEL_SIGNED_IMAGE") == "1"

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
LANG_EN_US = 1033
ICON_SIZES = [16, 24, 32, 48, 64, 96, 128, 256]

with open(IMAGE_PATH, "rb") as image_file:
    IMAGE = image_file.read()
PE = pefile.PE(data=IMAGE)


def resources():
    """{type: {id: [(language, code page, bytes)]}}, named entries under the key None."""
    found = {}
    for type_entry in PE.DIRECTORY_ENTRY_RESOURCE.entries:
        by_id = found.setdefault(type_entry.id, {})
        for name_entry in type_entry.directory.entries:
            items = by_id.setdefault(name_entry.id, [])
            for lang_entry in name_entry.directory.entries:
                data = lang_entry.data.struct
                items.append((lang_entry.id, data.CodePage, PE.get_data(data.OffsetToData, data.Size)))
    return found


RESOURCES = resources()


def resource(type_id, name_id):
    return RESOURCES[type_id][name_id][0][2]


class HeaderTest(unittest.TestCase):
    def test_fields(self):
        fh, oh = PE.FILE_HEADER, PE.OPTIONAL_HEADER
        table = [
            ("Machine (i386)", fh.Machine, 0x14C),
            ("optional header magic (PE32)", oh.Magic, 0x10B),
            # Executable image + 32-bit machine only: relocations not
            # stripped, not large-address aware, no "stripped" marks.
            ("Characteristics", fh.Characteristics, 0x0102),
            ("link timestamp", fh.TimeDateStamp, 0),
            ("Subsystem (Windows GUI, or console for the text tool)", oh.Subsystem,
             2 if IS_LAUNCHER or IS_WINDOW else 3),
            ("MajorOperatingSystemVersion", oh.MajorOperatingSystemVersion, 6),
            ("MinorOperatingSystemVersion", oh.MinorOperatingSystemVersion, 0),
            ("MajorSubsystemVersion", oh.MajorSubsystemVersion, 6),
            ("MinorSubsystemVersion", oh.MinorSubsystemVersion, 0),
            # Dynamic base, NX compatible, terminal-server aware; no high-entropy VA.
            ("DllCharacteristics", oh.DllCharacteristics, 0x8140),
            ("SizeOfStackReserve", oh.SizeOfStackReserve, 0x100000),
            ("SizeOfStackCommit", oh.SizeOfStackCommit, 0x1000),
            ("CheckSum matches the file", oh.CheckSum, PE.generate_checksum()),
        ]
        for name, actual, expected in table:
            with self.subTest(name):
                self.assertEqual(actual, expected, f"{name}: {actual:#x} != {expected:#x}")

    def test_directories(self):
        directories = {d.name: d for d in PE.OPTIONAL_HEADER.DATA_DIRECTORY}
        absent = [
            "IMAGE_DIRECTORY_ENTRY_EXPORT",
            "IMAGE_DIRECTORY_ENTRY_DEBUG",  # no debug record: it would carry a timestamp and a path
            "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT",
            "IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR",
        ]
        if SIGNED:
            with self.subTest("signature at the end of the file"):
                # The security directory holds a file offset, not an address.
                security = directories["IMAGE_DIRECTORY_ENTRY_SECURITY"]
                self.assertGreater(security.Size, 0)
                self.assertEqual(security.VirtualAddress % 8, 0)
                self.assertEqual(security.VirtualAddress + security.Size, len(IMAGE))
        else:
            absent.append("IMAGE_DIRECTORY_ENTRY_SECURITY")  # the build is not signed
        for name in absent:
            with self.subTest(f"{name} absent"):
                self.assertEqual((directories[name].VirtualAddress, directories[name].Size), (0, 0))
        with self.subTest("relocations present and used"):
            relocs = directories["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
            self.assertGreater(relocs.Size, 0)
            section = PE.get_section_by_rva(relocs.VirtualAddress)
            self.assertIsNotNone(section)
            self.assertEqual(section.Name.rstrip(b"\0"), b".reloc")
            self.assertTrue(PE.DIRECTORY_ENTRY_BASERELOC)

    def test_imports_only_from_the_system(self):
        dlls = {entry.dll.decode("ascii").lower() for entry in PE.DIRECTORY_ENTRY_IMPORT}
        if IS_LAUNCHER:
            self.assertEqual(dlls, SYSTEM_DLLS)
        elif IS_WINDOW:
            self.assertEqual(dlls, SYSTEM_DLLS | RESTORE_DLLS | WINDOW_DLLS)
        else:
            self.assertEqual(dlls, SYSTEM_DLLS | RESTORE_DLLS)

    def test_nothing_of_the_build_machine_inside(self):
        # Timestamps stamped into the resource tree would make two builds differ.
        def stamps(directory, path):
            yield path, directory.struct.TimeDateStamp
            for entry in directory.entries:
                if hasattr(entry, "directory"):
                    yield from stamps(entry.directory, f"{path}/{entry.id}")

        for path, stamp in stamps(PE.DIRECTORY_ENTRY_RESOURCE, "resources"):
            with self.subTest(path):
                self.assertEqual(stamp, 0)
        for folder in {os.path.realpath(SOURCE_DIR), os.path.realpath(BUILD_DIR)}:
            for encoding in ["utf-8", "utf-16-le"]:
                with self.subTest(folder=folder, encoding=encoding):
                    self.assertNotIn(folder.encode(encoding), IMAGE)

    @unittest.skipUnless(SAMPLE_INSTALLATION, "no sample installation in this build")
    def test_sample_installation_holds_the_finished_image(self):
        with open(os.path.join(SAMPLE_INSTALLATION, PROGRAM), "rb") as f:
            self.assertEqual(f.read(), IMAGE, "copied before the header was finished")


class ResourceTableTest(unittest.TestCase):
    def test_types_and_ids(self):
        self.assertEqual(
            {t: sorted(ids, key=str) for t, ids in RESOURCES.items()},
            {RT_ICON: list(range(1, 9)), RT_GROUP_ICON: [1], RT_MANIFEST: [1]},
        )

    def test_one_english_us_entry_with_code_page_0_each(self):
        for type_id, by_id in RESOURCES.items():
            for name_id, items in by_id.items():
                with self.subTest(type=type_id, id=name_id):
                    self.assertEqual([(lang, cp) for lang, cp, _ in items], [(LANG_EN_US, 0)])


MANIFEST_DECLARATION = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"


def identity(name):
    return (f"{{{ASM_V1}}}assembly/{{{ASM_V1}}}assemblyIdentity", None,
            [("version", "2.0.2026.1101"), ("processorArchitecture", "*"), ("name", name), ("type", "win32")], None)


# In document order: (path, namespace declared on the element, attributes in order, text).
LAUNCHER_MANIFEST = [
    (f"{{{ASM_V1}}}assembly", ASM_V1, [("manifestVersion", "1.0")], None),
    identity("Vornaxel.RPG.Launcher"),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}trustInfo", ASM_V3, [], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security", None, [], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges",
     None, [], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/{{{ASM_V3}}}requestedPrivileges"
     f"/{{{ASM_V3}}}requestedExecutionLevel", None, [("level", "asInvoker"), ("uiAccess", "false")], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V1}}}dependency", None, [], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly", None, [], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity",
     None,
     [("type", "win32"), ("name", "Microsoft.Windows.Common-Controls"), ("version", "6.0.0.0"),
      ("processorArchitecture", "*"), ("publicKeyToken", "6595b64144ccf1df"), ("language", "*")], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}application", ASM_V3, [], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings", None, [], None),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/{{{SETTINGS_2005}}}dpiAware",
     SETTINGS_2005, [], "true"),
]
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
# The text tool's: the same start, up to the execution level, and nothing after.
DIAGNOSTIC_MANIFEST = [LAUNCHER_MANIFEST[0], identity("Vornaxel.RPG.Diagnostico"), *LAUNCHER_MANIFEST[2:6]]
# The window's: the launcher's but for its name and the DPI of each monitor,
# with Windows 8.1's word for it and Windows 10's.
WINDOW_MANIFEST = [
    LAUNCHER_MANIFEST[0], identity("Vornaxel.RPG.Diagnostico"), *LAUNCHER_MANIFEST[2:-1],
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/{{{SETTINGS_2005}}}dpiAware",
     SETTINGS_2005, [], "true/pm"),
    (f"{{{ASM_V1}}}assembly/{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/{{{SETTINGS_2016}}}dpiAwareness",
     SETTINGS_2016, [], "PerMonitorV2, PerMonitor"),
]
EXPECTED_MANIFEST = LAUNCHER_MANIFEST if IS_LAUNCHER else WINDOW_MANIFEST if IS_WINDOW else DIAGNOSTIC_MANIFEST


def manifest_elements(data):
    """The elements in document order, shaped like EXPECTED_MANIFEST."""
    elements, open_rows, declared = [], [], []
    for event, item in ET.iterparse(io.BytesIO(data), events=("start-ns", "start", "end")):
        if event == "start-ns":
            declared.append(item)
        elif event == "start":
            if len(declared) > 1 or (declared and declared[0][0] != ""):
                raise AssertionError(f"unexpected namespace declarations on {item.tag}: {declared}")
            path = "/".join([row[0] for row in open_rows[-1:]] + [item.tag])
            row = [path, declared[0][1] if declared else None, list(item.attrib.items())]
            elements.append(row)
            open_rows.append(row)
            declared = []
        else:
            # Indentation is the only text an element with children may hold.
            text = (item.text or "").strip() if len(item) else item.text
            open_rows.pop().append(text or None)
    return [tuple(row) for row in elements]


class ManifestTest(unittest.TestCase):
    def setUp(self):
        self.data = resource(RT_MANIFEST, 1)

    def test_declaration_and_encoding(self):
        self.assertFalse(self.data.startswith(b"\xef\xbb\xbf"), "byte-order mark")
        self.assertEqual(self.data.splitlines()[0], MANIFEST_DECLARATION)
        self.data.decode("utf-8")

    def test_elements(self):
        actual = manifest_elements(self.data)
        for index, expected in enumerate(EXPECTED_MANIFEST):
            with self.subTest(expected[0]):
                self.assertLess(index, len(actual), "missing")
                self.assertEqual(actual[index], expected)
        self.assertEqual(len(actual), len(EXPECTED_MANIFEST), "extra elements")

    def test_is_the_committed_manifest(self):
        name = ("launcher.manifest" if IS_LAUNCHER else "diagnostic_window.manifest" if IS_WINDOW
                else "diagnostic.manifest")
        with open(os.path.join(SOURCE_DIR, "resources", name), "rb") as f:
            self.assertEqual(self.data, f.read())


def png_chunks(data):
    """[(type, payload)], checking each chunk's CRC on the way."""
    chunks, offset = [], 8
    while offset < len(data):
        (length,) = struct.unpack_from(">I", data, offset)
        kind = data[offset + 4:offset + 8]
        payload = data[offset + 8:offset + 8 + length]
        (crc,) = struct.unpack_from(">I", data, offset + 8 + length)
        if crc != zlib.crc32(kind + payload):
            raise AssertionError(f"bad CRC in chunk {kind!r}")
        chunks.append((kind.decode("ascii"), payload))
        offset += 12 + length
    return chunks


class IconTest(unittest.TestCase):
    def test_group_directory(self):
        group = resource(RT_GROUP_ICON, 1)
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, 8), "reserved, type, count")
        self.assertEqual(len(group), 6 + 14 * 8)
        for index, size in enumerate(ICON_SIZES):
            width, height, colours, reserved, planes, bits, length, image_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * index)
            with self.subTest(entry=index + 1, size=size):
                self.assertEqual((width, height), (size % 256, size % 256))
                self.assertEqual((colours, reserved, planes, bits), (0, 0, 1, 32))
                self.assertEqual(image_id, index + 1)
                self.assertEqual(length, len(resource(RT_ICON, image_id)))

    def test_images(self):
        for image_id, size in enumerate(ICON_SIZES, start=1):
            with self.subTest(id=image_id, size=size):
                data = resource(RT_ICON, image_id)
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                chunks = png_chunks(data)
                kinds = [kind for kind, _ in chunks]
                self.assertEqual(kinds[0], "IHDR")
                self.assertEqual(set(kinds[1:-1]), {"IDAT"})
                self.assertEqual(kinds[-1], "IEND")
                width, height, depth, colour, compression, filtering, interlace = struct.unpack(
                    ">IIBBBBB", chunks[0][1])
                self.assertEqual((width, height), (size, size))
                self.assertEqual((depth, colour, interlace), (8, 6, 0))
                self.assertEqual((compression, filtering), (0, 0))
                pixels = zlib.decompress(b"".join(payload for _, payload in chunks[1:-1]))
                # One filter byte and size RGBA pixels a row.
                self.assertEqual(len(pixels), size * (1 + 4 * size))
                # Every filter leaves a row's first pixel as it is in row 0.
                self.assertEqual(pixels[4], 0, "top-left corner not transparent")

    def test_images_are_the_committed_ones(self):
        for image_id, size in enumerate(ICON_SIZES, start=1):
            with self.subTest(size=size):
                path = os.path.join(SOURCE_DIR, "resources", "icons", f"vornaxel-{size}.png")
                with open(path, "rb") as f:
                    self.assertEqual(resource(RT_ICON, image_id), f.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
