"""Assembles the Windows release beside the wheel, from the wheel and the cross-built helper:

    release.py WHEEL HELPER DIST

DIST/zorvex-<version>-win_amd64.zip holds one folder of that name: both .pyd of the wheel,
install.bat and uninstall.bat, the helper zorvex-setup.exe that they run, requirements.txt (the
wheel's own Requires-Dist: what pip installs for a host run by CPython, and what the helper looks
for in a bundle) and INSTALL.txt. Text files get CR LF line ends, as cmd.exe and Notepad expect.
Prints the zip's path and contents; exits 1 if it does not hold exactly what it should.
"""

import email.parser
import sys
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HERE = ROOT / "windows" / "release"
MODULES = ("Zorvex.cp312-win_amd64.pyd", "Add_strategy_Zorvex.cp312-win_amd64.pyd")
TEXTS = ("install.bat", "uninstall.bat", "INSTALL.txt")
HELPER = "zorvex-setup.exe"


def crlf(text: str) -> bytes:
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii")


def requirements(wheel: zipfile.ZipFile) -> str:
    (name,) = [n for n in wheel.namelist() if n.endswith(".dist-info/METADATA")]
    metadata = email.parser.BytesParser().parsebytes(wheel.read(name), headersonly=True)
    lines = [r for r in metadata.get_all("Requires-Dist") or [] if "extra ==" not in r]
    return "".join(line + "\n" for line in lines)


def main() -> int:
    wheel_path, helper, dist = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    version = wheel_path.name.split("-")[1]
    folder = f"zorvex-{version}-win_amd64"
    target = dist / f"{folder}.zip"
    with zipfile.ZipFile(wheel_path) as wheel, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as release:
        for module in MODULES:
            release.writestr(f"{folder}/{module}", wheel.read(module))
        release.writestr(f"{folder}/requirements.txt", crlf(requirements(wheel)))
        for name in TEXTS:
            release.writestr(f"{folder}/{name}", crlf((HERE / name).read_text().replace("@VERSION@", version)))
        release.write(helper, f"{folder}/{HELPER}")
    names = sorted(zipfile.ZipFile(target).namelist())
    expected = sorted(f"{folder}/{n}" for n in (*MODULES, *TEXTS, HELPER, "requirements.txt"))
    contents = ", ".join(n.split("/")[1] for n in names)
    print(f"windows_release: {target.relative_to(ROOT)} ({target.stat().st_size:,} bytes): {contents}")
    if names != expected:
        print(f"windows_release: {target.name} holds {names}, not {expected}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
