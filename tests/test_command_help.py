"""The commands of scripts/: each prints its usage for --help and does nothing else; the player's two
commands give their exit statuses, files, seed range and the host's words; and without CPython 3.12
a launcher answers in one line with status 2, its help printed by another Python where there is one."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from desk import advise_options, options
from support.bare_path import bare_env, bare_path

ROOT = Path(__file__).resolve().parent.parent
COMMANDS = sorted(p.name for p in (ROOT / "scripts").glob("*.sh") if p.name != "env.sh")
BUILT = {"build", "out", "dist"}  # (and the hidden .venv, .cache, .git)
CHECKERS = ["check_num_core.py", "mutate_cpp.py", "mutate_py.py", "stubtest.py", "tidy.py"]
NO_VENV_YET = "pytest's own options are listed here once .venv is built (bash scripts/test.sh builds it).\n"
needs_bash = pytest.mark.skipif(
    sys.platform == "win32" or shutil.which("bash") is None, reason="the commands are bash scripts, which need bash"
)


def tree_copy(tmp_path: Path) -> Path:
    """The commands, copied, beside links to the rest of the tree (what their help reads, and what a
    mutated copy of the tree holds for its modules' imports), without a venv or a build."""
    tree = tmp_path / "tree"
    for folder in ("scripts", "windows"):
        shutil.copytree(ROOT / folder, tree / folder, ignore=shutil.ignore_patterns("__pycache__"))
    for entry in ROOT.iterdir():
        if not (tree / entry.name).exists() and not entry.name.startswith(".") and entry.name not in BUILT:
            (tree / entry.name).symlink_to(entry)
    return tree


def files_of(tree: Path) -> list[Path]:
    return sorted(tree.rglob("*"))


@needs_bash
@pytest.mark.parametrize("name", COMMANDS)
def test_every_command_prints_its_usage_for_help_and_does_nothing_else(tmp_path: Path, name: str) -> None:
    tree = tree_copy(tmp_path)
    before = files_of(tree)
    # A PATH with no apt, no pip, no compiler: a command that went on past its usage would fail.
    path = bare_path(tmp_path / "bin", python3=sys.executable)
    done = subprocess.run(
        ["bash", str(tree / "scripts" / name), "--help"],
        capture_output=True,
        text=True,
        env=bare_env(path, tmp_path),
        cwd=tmp_path,
        timeout=60,
    )
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.startswith(f"usage: bash scripts/{name}"), done.stdout
    assert files_of(tree) == before and not (tree / ".venv").exists()
    if name == "test.sh":  # without a venv, where pytest's own options will be
        assert done.stdout.endswith(NO_VENV_YET)


@needs_bash
def test_the_test_commands_help_goes_on_with_pytests_options(tmp_path: Path) -> None:
    done = subprocess.run(
        ["bash", str(ROOT / "scripts" / "test.sh"), "--help"],
        capture_output=True,
        text=True,
        env=bare_env(bare_path(tmp_path / "bin"), tmp_path),  # pytest from the tree's venv
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    own, _, pytests = done.stdout.partition("\npytest's own options:\n")
    assert own.startswith("usage: bash scripts/test.sh [PYTEST ARGUMENTS]")
    assert pytests.startswith("usage: ") and "-k EXPRESSION" in pytests


@pytest.mark.parametrize("name", CHECKERS)
def test_every_checker_says_what_it_does_for_help(name: str) -> None:
    if name == "stubtest.py":
        pytest.importorskip("mypy", reason="the stub check runs mypy's stubtest, which this interpreter lacks")
    done = subprocess.run(
        [sys.executable, str(ROOT / "scripts" / name), "--help"], capture_output=True, text=True, timeout=120
    )
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.startswith(("usage: ", "Runs ", "Checks ")), done.stdout


@pytest.mark.parametrize(
    ("parser", "command"), [(options.build_parser, "run.sh"), (advise_options.build_parser, "advise.sh")]
)
def test_the_players_commands_help_gives_statuses_files_ranges_and_the_hosts_words(parser, command: str) -> None:
    text = parser().format_help()
    assert text.startswith(f"usage: bash scripts/{command} [-h]")
    assert "exit status:\n  0    done\n  1    " in text and "\n  2    refused before anything" in text
    text = " ".join(text.split())  # the options' help is wrapped to the terminal
    for fragment in (
        "129 its terminal was closed (SIGHUP), 130 Ctrl-C, 143 SIGTERM",
        "files written",
        "the host's words:",
        "farthest dozen the dozen that has stayed away longest",
        "0 to 2^63 - 1",
        "0.01 to 1000000000000 (10^12)",
        "The help is printed by any Python 3.9 or later when CPython 3.12 is missing",
    ):
        assert fragment in text, fragment
    words = {
        "run.sh": ("records.sqlite3", "balance.png", "--settings-from form", "--settings-from call", "to 1000000;"),
        "advise.sh": ("out/advisor/odds.png", "out/advisor/final_balances.png", "dozen limit"),
    }[command]
    for fragment in words:
        assert fragment in text, fragment


NO_PYTHON = "error: no CPython 3.12 found (pyenv, python3.12 or a python3 of 3.12 on PATH); install CPython 3.12"
NOR_FOR_HELP = "; its help is printed by any python3 from 3.9, and there is none either"


def an_older_python() -> str | None:
    """A Python of 3.9 to 3.11, or 3.13, on this machine's PATH, if there is one."""
    for name in ("python3.11", "python3.10", "python3.9", "python3.13"):
        if found := shutil.which(name):
            # The interpreter itself, not a launcher (a pyenv shim) that needs more than the bare PATH.
            done = subprocess.run([found, "-c", "import sys; print(sys.executable)"], capture_output=True, text=True)
            if done.returncode == 0 and done.stdout.strip():
                return done.stdout.strip()
    return None


@needs_bash
@pytest.mark.parametrize("command", ["run.sh", "advise.sh"])
@pytest.mark.parametrize(
    ("pythons", "args", "status", "says"),
    [
        ("none", ["--help"], 2, f"{NO_PYTHON}{NOR_FOR_HELP}\n"),
        ("none", ["--balance", "5"], 2, f"{NO_PYTHON}\n"),
        ("none", [], 2, f"{NO_PYTHON}\n"),
        ("older", ["--help"], 0, ""),
        ("older", ["--balance", "5"], 2, f"{NO_PYTHON}\n"),
        ("3.12 as python3", ["--goal", "0"], 2, "error: --goal 0: the profit to aim for must be more than 0 USD\n"),
    ],
)
def test_without_cpython_3_12_a_launcher_answers_in_one_line(
    tmp_path: Path, command: str, pythons: str, args: list[str], status: int, says: str
) -> None:
    links = {}
    if pythons == "older":
        older = an_older_python()
        if older is None:
            pytest.skip("no Python but 3.12 on this machine to print the help with")
        links["python3"] = older
    elif pythons == "3.12 as python3":
        links["python3"] = sys.executable
    path = bare_path(tmp_path / "bin", **links)
    done = subprocess.run(
        ["bash", str(ROOT / "scripts" / command), *args],
        capture_output=True,
        text=True,
        env=bare_env(path, tmp_path),
        cwd=tmp_path,
        timeout=60,
    )
    assert done.returncode == status, done.stderr
    assert done.stderr.startswith(says) and done.stderr.count("\n") == (1 if status else 0), done.stderr
    if status == 0:
        assert done.stdout.startswith(f"usage: bash scripts/{command}") and "exit status:" in done.stdout
    else:
        assert done.stdout == ""
