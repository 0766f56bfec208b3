"""Assembles the Windows wheel from the cross-built modules, with standard tools only.

    wheel.py BUILD_DIR DIST_DIR

The metadata is what the Linux wheel carries (the build backend's own PEP 517 metadata hook,
run on pyproject.toml); the files are the two .pyd of BUILD_DIR and the typing stubs. `wheel pack`
writes the archive and its RECORD, and `wheel tags` gives it the Windows tag. Prints the wheel's
path and contents; exits 1 if the wheel does not hold exactly what it should.
"""

import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULES = ("Zorvex", "Add_strategy_Zorvex")
TAG = "cp312-cp312-win_amd64"


def wheel_cli(*args: str) -> None:
    done = subprocess.run([sys.executable, "-m", "wheel", *args], capture_output=True, text=True)
    if done.returncode:
        sys.exit(f"windows_wheel: wheel {args[0]} failed:\n{done.stdout}{done.stderr}")


def main() -> int:
    build, dist = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    dist.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        metadata = work / "metadata"
        metadata.mkdir()
        # The hook reads pyproject.toml from the working directory; it prints one banner line.
        hook = f"import scikit_build_core.build as b; b.prepare_metadata_for_build_wheel({str(metadata)!r})"
        subprocess.run([sys.executable, "-c", hook], check=True, cwd=ROOT, stdout=subprocess.DEVNULL)
        (info,) = metadata.iterdir()
        name_version = info.name.removesuffix(".dist-info")
        tree = work / name_version
        tree.mkdir()
        shutil.copytree(info, tree / info.name)
        for module in MODULES:
            shutil.copy2(build / f"{module}.{TAG.split('-')[0]}-win_amd64.pyd", tree)
            shutil.copytree(ROOT / "stubs" / f"{module}-stubs", tree / f"{module}-stubs")
        packed = work / "packed"
        packed.mkdir()
        wheel_cli("pack", str(tree), "-d", str(packed))
        (linux_tagged,) = packed.glob("*.whl")
        wheel_cli("tags", "--platform-tag", "win_amd64", "--remove", str(linux_tagged))
        (wheel,) = packed.glob(f"*-{TAG}.whl")
        target = dist / wheel.name
        target.unlink(missing_ok=True)
        shutil.move(wheel, target)
        expected_metadata = (info / "METADATA").read_bytes()

    names = sorted(zipfile.ZipFile(target).namelist())
    archive = zipfile.ZipFile(target)
    expected = {f"{m}.cp312-win_amd64.pyd" for m in MODULES} | {f"{m}-stubs/__init__.pyi" for m in MODULES}
    expected |= {f"{name_version}.dist-info/{n}" for n in ("METADATA", "WHEEL", "RECORD", "licenses/LICENSE")}
    problems = []
    if set(names) != expected:
        problems.append(f"holds {names}, not {sorted(expected)}")
    if archive.read(f"{name_version}.dist-info/METADATA") != expected_metadata:
        problems.append("its METADATA differs from the build backend's")
    if f"Tag: {TAG}" not in archive.read(f"{name_version}.dist-info/WHEEL").decode().splitlines():
        problems.append(f"its WHEEL file lacks the tag {TAG}")
    print(f"windows_wheel: {target.relative_to(ROOT)} ({target.stat().st_size:,} bytes)")
    for problem in problems:
        print(f"windows_wheel: {target.name} {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
