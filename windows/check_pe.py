"""Checks Windows extension modules (PE DLLs) by what the linker wrote into them.

    check_pe.py --allow DLL-PATTERN... -- FILE.pyd...

Each file must export exactly PyInit_<module> (its name up to the first dot) and import only
DLLs that match one of the patterns (case-insensitive, shell-style), and no complex-number
function of the C runtime: those crash under Wine (windows/wine-notes.md), where the modules are
proven, and the modules have no use for them. Prints each file's size, exports and DLLs; exits 1
on any difference. Reads the tables with mingw-w64's objdump.
"""

import argparse
import fnmatch
import re
import subprocess
import sys
from pathlib import Path

OBJDUMP = "x86_64-w64-mingw32-objdump"
# C99's <complex.h> (each also with an f or l suffix) and the UCRT's helpers that build its values.
COMPLEX = re.compile(
    r"_?(cabs|cacos|cacosh|carg|casin|casinh|catan|catanh|ccos|ccosh|cexp|cimag|clog|clog10|conj|cpow|cproj"
    r"|creal|csin|csinh|csqrt|ctan|ctanh)[fl]?|_[FL]?Cbuild|_[FL]?Cmulc[cr]"
)


def tables(path: Path) -> tuple[list[str], list[str], list[str]]:
    """The exported names, the imported DLLs and the imported functions of a PE file."""
    dump = subprocess.run([OBJDUMP, "-p", str(path)], check=True, capture_output=True, text=True).stdout
    dlls = re.findall(r"^\s*DLL Name: (\S+)", dump, re.MULTILINE)
    imports = re.findall(r"^\s+[0-9a-fA-F]+\s+\d+\s+(\S+)\s*$", dump.split("The Import Tables", 1)[-1], re.MULTILINE)
    exports: list[str] = []
    section = re.search(r"\[Ordinal/Name Pointer\] Table.*?\n(.*?)(?:\n\s*\n|\Z)", dump, re.DOTALL)
    if section:
        for line in section.group(1).splitlines():
            match = re.match(r"\s*\[\s*\d+\]\s+\+?(?:base\[\s*\d+\]\s+)?(?:[0-9a-fA-F]+\s+)?(\S+)\s*$", line)
            if match:
                exports.append(match.group(1))
    return exports, dlls, imports


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--allow", nargs="+", required=True, metavar="DLL-PATTERN")
    parser.add_argument("files", nargs="+", type=Path)
    args = parser.parse_args()
    problems = []
    for path in args.files:
        module = path.name.split(".")[0]
        exports, dlls, imports = tables(path)
        print(f"{path.parent.name}/{path.name}: {path.stat().st_size:,} bytes")
        print(f"  exports: {', '.join(exports) or '(none)'}")
        print(f"  DLLs:    {', '.join(dlls) or '(none)'}")
        if exports != [f"PyInit_{module}"]:
            problems.append(f"{path.name} exports {exports}, not only PyInit_{module}")
        for dll in dlls:
            if not any(fnmatch.fnmatch(dll.lower(), pattern.lower()) for pattern in args.allow):
                problems.append(f"{path.name} imports {dll}, which is not one of {args.allow}")
        complex_functions = sorted(name for name in imports if COMPLEX.fullmatch(name))
        if complex_functions:
            problems.append(f"{path.name} imports complex-number functions: {', '.join(complex_functions)}")
        if "python312.dll" not in (d.lower() for d in dlls):
            problems.append(f"{path.name} does not import python312.dll")
    for problem in problems:
        print(f"check_pe: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
