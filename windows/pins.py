"""Hash-pinned downloads of the Windows stages.

    pins.py verify REQUIREMENTS DIR        every pinned file is in DIR with its hash
    pins.py files REQUIREMENTS DIR         prints the pinned files of DIR, one a line
    pins.py unpack REQUIREMENTS DIR DEST   the interpreter sdists' data into DEST

REQUIREMENTS is a pip requirements file of `name==version --hash=sha256:...` lines. `verify`
exits 1 when a file is missing or differs, so the caller downloads again (pip checks the hashes
while downloading; this check lets a cached download be used without asking the registry).
"""

import hashlib
import re
import sys
import tarfile
import zipfile
from pathlib import Path

PIN = re.compile(r"^([A-Za-z0-9_.-]+)==([^\s;]+)\s+--hash=sha256:([0-9a-f]{64})\s*$")


def pins(requirements: Path) -> list[tuple[str, str, str]]:
    result = []
    for line in requirements.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        match = PIN.match(line)
        if not match:
            sys.exit(f"{requirements}: not a hash-pinned requirement: {line!r}")
        name, version, digest = match.groups()
        result.append((name, version, digest))
    return result


def normalise(name: str) -> str:
    return re.sub(r"[-_.]+", "_", name).lower()


def find(directory: Path, name: str, version: str) -> Path | None:
    """The downloaded file of name==version (a wheel or an sdist), by its file name."""
    for path in directory.iterdir():
        stem = path.name.removesuffix(".tar.gz").removesuffix(".zip").removesuffix(".whl")
        parts = stem.split("-")
        if len(parts) >= 2 and normalise(parts[0]) == normalise(name) and parts[1] == version:
            return path
    return None


def sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with path.open("rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def verify(requirements: Path, directory: Path) -> int:
    for name, version, digest in pins(requirements):
        path = find(directory, name, version) if directory.is_dir() else None
        if path is None or sha256(path) != digest:
            return 1
    return 0


def files(requirements: Path, directory: Path) -> int:
    for name, version, digest in pins(requirements):
        path = find(directory, name, version)
        if path is None or sha256(path) != digest:
            sys.exit(f"{name}=={version}: no download with the pinned hash in {directory}")
        print(path)
    return 0


def unpack(requirements: Path, directory: Path, dest: Path) -> int:
    """Extracts cp312/ of each sdist's data.zip into dest; the sdists' code is never run."""
    dest.mkdir(parents=True, exist_ok=True)
    for name, version, digest in pins(requirements):
        path = find(directory, name, version)
        if path is None or sha256(path) != digest:
            sys.exit(f"{name}=={version}: no download with the pinned hash in {directory}")
        with tarfile.open(path) as sdist:
            member = next(m for m in sdist.getmembers() if m.name.endswith("/src3.12/" + normalise(name) + "/data.zip"))
            data = sdist.extractfile(member)
            assert data is not None
            with zipfile.ZipFile(data) as archive:
                for info in archive.infolist():
                    if not info.filename.startswith("cp312/") or info.is_dir():
                        continue
                    target = dest / info.filename.removeprefix("cp312/")
                    if ".." in Path(info.filename).parts:
                        sys.exit(f"{path.name}: unsafe member {info.filename!r}")
                    target.parent.mkdir(parents=True, exist_ok=True)
                    target.write_bytes(archive.read(info))
    return 0


def main() -> int:
    command, *args = sys.argv[1:]
    if command == "verify":
        return verify(Path(args[0]), Path(args[1]))
    if command == "files":
        return files(Path(args[0]), Path(args[1]))
    if command == "unpack":
        return unpack(Path(args[0]), Path(args[1]), Path(args[2]))
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
