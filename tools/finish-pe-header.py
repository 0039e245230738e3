#!/usr/bin/python3
"""Sets the launcher's PE header fields that GNU ld has no option for.

  finish-pe-header.py IMAGE

ld -s marks the file header "line numbers stripped", "local symbols
stripped" and "debug information stripped"; the launcher's header says only
"executable image" and "32-bit machine". The checksum, which ld computed
over the old header, is written anew. Running it twice changes nothing.
"""
import os
import sys

import pefile

STRIP_MARKS = (
    pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_LINE_NUMS_STRIPPED"]
    | pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_LOCAL_SYMS_STRIPPED"]
    | pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DEBUG_STRIPPED"]
)


def finish(data: bytes) -> bytes:
    pe = pefile.PE(data=data, fast_load=True)
    pe.FILE_HEADER.Characteristics &= ~STRIP_MARKS
    # generate_checksum() reads the file's bytes, not the edited fields.
    pe = pefile.PE(data=bytes(pe.write()), fast_load=True)
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    return bytes(pe.write())


def main() -> None:
    (path,) = sys.argv[1:]
    with open(path, "rb") as f:
        data = finish(f.read())
    temporary = path + ".header"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
