"""Makes a copy of the embeddable interpreter's python.exe that runs with the UTF-8 code page:

    utf8_python.py PYTHON_EXE COPY

Windows gives a process the UTF-8 code page (GetACP() == 65001) when its application manifest
says <activeCodePage>UTF-8</activeCodePage>, as it does system-wide with the "use Unicode UTF-8"
region setting; Wine 8.0 honours the manifest, while it rewrites the registry's code page from the
Unix locale at every start. The copy's embedded manifest is rewritten in place, to the same
length (its whitespace gives the room), so the file's layout and resources stay as they are.
"""

import re
import sys
from pathlib import Path

SETTING = b'<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>'


def main() -> int:
    source, target = Path(sys.argv[1]), Path(sys.argv[2])
    image = bytearray(source.read_bytes())
    start = image.find(b"<?xml")
    end = image.find(b"</assembly>", start) + len(b"</assembly>")
    if start < 0 or end < start or b"</windowsSettings>" not in image[start:end]:
        sys.exit(f"utf8_python: no manifest with windowsSettings in {source}")
    manifest = bytes(image[start:end])
    edited = re.sub(rb">\s+<", b"><", manifest).replace(b"</windowsSettings>", SETTING + b"</windowsSettings>")
    if len(edited) > len(manifest):
        sys.exit(f"utf8_python: no room for the setting in the manifest of {source}")
    image[start:end] = edited.replace(b"</assembly>", b" " * (len(manifest) - len(edited)) + b"</assembly>")
    partial = target.with_suffix(".tmp")
    partial.write_bytes(image)
    partial.replace(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
