"""The exact figures to the last bit: a table of settings (ints, floats, cents, dozen limits, the walk
and the deep tables with one and two deep steps, the largest setting in reach) with the chance, the
expected spins and final balance and the residual as float.hex, the chain's size, and a digest of
every final balance's chance. Recorded from the solver before it was split into a package: a
refactoring that changes one rounding anywhere shows here.

The deep tables' products go through BLAS, whose rounding depends on its threads and on the kernels
it picks for the processor: each setting is solved in a fresh interpreter with BLAS on one thread
and OpenBLAS's Haswell kernels (those of any x86-64 processor with AVX2), on Linux, where the table
was recorded (numpy 2.5.5, scipy 1.18.1 of requirements-dev.txt), outside the sanitizer pass."""

from __future__ import annotations

import json
import os
import platform
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("scipy", reason="the exact odds solve with scipy, which this interpreter lacks")
pytestmark = [
    pytest.mark.skipif(
        sys.platform != "linux" or platform.machine() != "x86_64",
        reason="the table holds the roundings of the Linux x86-64 builds of numpy and scipy",
    ),
    # Under the sanitizer's allocator the residual and the final balances of the deep tables round
    # otherwise in their last bits (the chance, spins and final balance do not).
    pytest.mark.skipif(
        bool(os.environ.get("ZORVEX_SANITIZER_PRELOAD")),
        reason="the table holds the roundings under the interpreter's own allocator",
    ),
]

ROOT = Path(__file__).resolve().parent.parent
ONE_THREAD = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "OPENBLAS_CORETYPE": "Haswell"}
SOLVE = """
import hashlib, json, sys
from desk.exact import exact_odds

settings, options = json.loads(sys.argv[1])
odds = exact_odds(*settings, final_balances=True, **options)
pairs = [(repr(balance), float.hex(chance)) for balance, chance in odds.final_balances]
print(json.dumps([
    [float.hex(x) for x in (odds.probability, odds.expected_spins, odds.expected_final_balance, odds.residual)],
    [odds.states, odds.restart_balances, odds.deepest_step, hashlib.sha256(repr(pairs).encode()).hexdigest()[:16]],
]))
"""

# (settings, options, (chance, spins, final balance, residual), (states, restart balances, deepest
# step, digest of the final balances))
FIGURES = [
    pytest.param(
        (1, 1000, 100, 500),
        {},
        ("0x1.4f63547f6ef53p-1", "0x1.292b57d0afa91p+4", "0x1.e8438145f2accp+9", "0x1.81ae032945566p-48"),
        (1840, 290, 4, "53159b7295ba82b3"),
        id="ints",
    ),
    pytest.param(
        (1, 1000, 10, 40),
        {},
        ("0x1.4c1bacf914c1cp-1", "0x1.0000000000000p+0", "0x1.f3bacf914c1bbp+9", "0x0.0p+0"),
        (1, 15, 1, "dd82f360facd4611"),
        id="one spin decides",
    ),
    pytest.param(
        (1, 1000.0, 30, 300),
        {},
        ("0x1.9101d6d1734bbp-1", "0x1.7b66dd70d3808p+2", "0x1.f121819dd9534p+9", "0x1.e41152511fee4p-50"),
        (82, 155, 4, "0b01da9a9f26ff08"),
        id="an int base unit, a float bankroll",
    ),
    pytest.param(
        (0.5, 1000, 200, 800),
        {},
        ("0x1.420c14e77889fp-1", "0x1.0ad28b09381fcp+6", "0x1.cf2bb439dd913p+9", "0x1.8142d1f500a4bp-46"),
        (67968, 990, 6, "6263311c39a06733"),
        id="half units",
    ),
    pytest.param(
        (0.37, 50, 7.3, 33.3),
        {},
        ("0x1.72731ecc54d50p-1", "0x1.a3a90e8998306p+1", "0x1.88fb2e9fc270dp+5", "0x1.7ae147ae147aep-52"),
        (12, 45, 2, "4b3d9620a4073a51"),
        id="cents that round on halves",
    ),
    pytest.param(
        (0.37, 1000, 100, 500),
        {},
        ("0x1.4526930c66293p-1", "0x1.716ff74893f12p+5", "0x1.e3d36d754394fp+9", "0x1.afdc35be2d06bp-46"),
        (36071, 801, 6, "60c9d4231f6c1d81"),
        id="cents, a larger bankroll",
    ),
    pytest.param(
        (0.0004, 1, 0.05, 0.05),
        {},
        ("0x0.0p+0", "0x1.7b7cb7cb7cb7ap+3", "0x1.f0a3d70a3d70ap-1", "0x1.4157586875a16p-53"),
        (3, 9, 2, "5603505dd0e5974c"),
        id="the smallest stake in cents",
    ),
    pytest.param(
        (True, 300, 12, 250.25),
        {},
        ("0x1.b6c45a330859bp-1", "0x1.ea7d856adf7c6p+1", "0x1.28540735d5cadp+8", "0x1.9e23696e562b2p-50"),
        (15, 121, 3, "5e41d4b091e26777"),
        id="a bool base unit",
    ),
    pytest.param(
        (0.1, 1000, 100, 500),
        {},
        ("0x1.20b7a0f4cbbe9p-1", "0x1.28a3f07a87705p+7", "0x1.ddcb6e344603bp+9", "0x1.0e100648435bdp-44"),
        (842939, 2990, 7, "1521b838ff80bd2e"),
        id="base unit 0.1",
    ),
    pytest.param(
        (2, 5000, 300, 3000),
        {},
        ("0x1.9bf788d637d97p-1", "0x1.d68d917e2cd9bp+4", "0x1.30f5c3e0d143dp+12", "0x1.51f2c127c1afep-46"),
        (38393, 815, 6, "704b43102889ce03"),
        id="ints, a larger bankroll",
    ),
    pytest.param(
        (5, 1000, 1000, 500),
        {},
        ("0x1.cec477000809dp-4", "0x1.b6df4bb84e0e9p+3", "0x1.d7d59be5aa2fap+9", "0x1.4b4f878b78228p-49"),
        (399, 140, 3, "1cae68838d8daefd"),
        id="a goal above the loss limit",
    ),
    pytest.param(
        (0.01, 10, 1, 3),
        {},
        ("0x1.148c1232ba1bap-1", "0x1.00e845a2b8e31p+4", "0x1.3a66c5c2e51f5p+3", "0x1.6d9c521657436p-49"),
        (548, 190, 4, "d9410738ef08bc37"),
        id="a deep progression in cents",
    ),
    pytest.param(
        (1, 400, 6, 380),
        {"dozen_limit": 87.99},
        ("0x1.d9bf9891b4694p-1", "0x1.00324594f9ddep+1", "0x1.8e1506fa5ebd3p+8", "0x1.74b9787ce726dp-49"),
        (5, 183, 3, "0f2da2f5ea5f4506"),
        id="dozen limit just below a step",
    ),
    pytest.param(
        (0.37, 50, 7.3, 33.3),
        {"dozen_limit": 8.14},
        ("0x1.72731ecc54d50p-1", "0x1.a3a90e8998306p+1", "0x1.88fb2e9fc270dp+5", "0x1.7ae147ae147aep-52"),
        (12, 45, 2, "4b3d9620a4073a51"),
        id="dozen limit at a step's stake",
    ),
    pytest.param(
        (0.3, 1000, 15, 120),
        {"dozen_limit": 20},
        ("0x1.52b5d1f2163fbp-1", "0x1.2228c9fb10ca8p+3", "0x1.f2b25d52dc774p+9", "0x1.c78d5a5fc52f7p-49"),
        (105, 215, 3, "d78c4c2a19db85c9"),
        id="a dozen limit that bars a middle step",
    ),
    pytest.param(
        (0.5, 100, 4, 95),
        {"dozen_limit": 1000000000.0},
        ("0x1.d6e7155c970d2p-1", "0x1.13419b5e943adp+1", "0x1.8be100842558ep+6", "0x1.9e23696e562b2p-50"),
        (10, 89, 3, "d66f3a0d1a2cbfc8"),
        id="a dozen limit that never bites",
    ),
    pytest.param(
        (1, 20000, 1000, 12000),
        {"method": "scaled"},
        ("0x1.8192b090a6286p-1", "0x1.3c84867631b3fp+7", "0x1.2e4965e3a06edp+14", "0x1.88be7b566438dp-47"),
        (None, 6490, 8, "d10620946f9006b5"),
        id="tables: the deep step out of reach",
    ),
    pytest.param(
        (0.5, 10000, 400, 7000.0),
        {"method": "scaled"},
        ("0x1.96f984e3f3601p-1", "0x1.06fb06b36eea8p+7", "0x1.30036ccaf71f6p+13", "0x1.3d2d502706718p-47"),
        (None, 7390, 9, "b72001bb8cf5045a"),
        id="tables: one deep step",
    ),
    pytest.param(
        (0.1, 2000, 50, 1800),
        {"method": "scaled"},
        ("0x1.d7b949d4268cep-1", "0x1.6491cf17ac7fdp+6", "0x1.e77d30b70dcf8p+10", "0x1.e7e90334f27fdp-48"),
        (None, 9240, 9, "a4fba0b19e509765"),
        id="tables: the smallest base unit",
    ),
    pytest.param(
        (0.1, 2000, 50, 1800),
        {"method": "walk", "state_cap": 10**10},
        ("0x1.d7b949d42687dp-1", "0x1.6491cf17ac7dep+6", "0x1.e77d30b70dca6p+10", "0x1.640ef130dc179p-43"),
        (11371173, 9240, 9, "db66cb54fbfe5116"),
        marks=pytest.mark.slow,
        id="walk: the smallest base unit",
    ),
    pytest.param(
        (0.5, 20000, 500, 10000),
        {},
        ("0x1.bb75ccdc8ce3cp-1", "0x1.4320f62769f14p+7", "0x1.31314c949b79fp+14", "0x1.9df1ec4fcb335p-46"),
        (None, 10490, 9, "3725b5fdb0568229"),
        id="tables: two deep steps",
    ),
    pytest.param(
        (0.2, 20000, 500, 10000),
        {},
        ("0x1.a93672bb853aap-1", "0x1.62074d604c65cp+8", "0x1.2ff04021f4386p+14", "0x1.70628a4d42fd3p-45"),
        (None, 26240, 10, "1821ce1ac5833179"),
        id="tables: base unit 0.2 at 20,000",
    ),
    pytest.param(
        (0.1, 20000, 500, 10000),
        {},
        ("0x1.a2fee20a30028p-1", "0x1.3f4de04aca7e8p+9", "0x1.2e782de704ba4p+14", "0x1.ebf7bc430a511p-45"),
        (None, 52490, 11, "aeea110c2ce30ffd"),
        id="tables: base unit 0.1 at 20,000",
    ),
    pytest.param(
        (2, 100000, 1000, 50000),
        {"dozen_limit": 5000},
        ("0x1.b9671825d1d4cp-1", "0x1.617d3d667e39ep+6", "0x1.83c5ff988521fp+16", "0x1.704f440bfe637p-48"),
        (None, 12740, 8, "0f6a3b53fe9b391f"),
        id="tables: dozen limit below step 9",
    ),
    pytest.param(
        (2, 100000, 1000, 50000),
        {"dozen_limit": 2000, "method": "scaled"},
        ("0x1.7e50470da63eep-1", "0x1.589f3d508a523p+6", "0x1.849c1708bd5b8p+16", "0x1.2d00f0026e095p-47"),
        (None, 12740, 7, "a2a4fcf5e3444398"),
        id="tables: dozen limit below step 8",
    ),
    pytest.param(
        (0.1, 100000, 1000, 50000),
        {},
        ("0x1.c4b19af1286a1p-1", "0x1.200346e7ff708p+10", "0x1.7f4acc969bed8p+16", "0x1.0916f748407cep-43"),
        (None, 254990, 14, "34bfe2917a041040"),
        marks=pytest.mark.slow,
        id="tables: the largest in reach, 0.1 at 100,000",
    ),
]


def solved_in_one_thread(settings: tuple, options: dict) -> tuple[tuple, tuple]:
    """The figures, as float.hex, and the shape (the digest: the first 16 hex digits of the SHA-256
    of the (balance, chance as float.hex) pairs), from a fresh interpreter (JSON keeps ints, floats
    and bools apart)."""
    env = {**os.environ, **ONE_THREAD, "PYTHONPATH": os.pathsep.join([str(ROOT / "host"), str(ROOT)])}
    done = subprocess.run(
        [sys.executable, "-c", SOLVE, json.dumps([settings, options])],
        capture_output=True,
        text=True,
        env=env,
        cwd=ROOT,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    figures, shape = json.loads(done.stdout)
    return tuple(figures), tuple(shape)


@pytest.mark.parametrize(("settings", "options", "figures", "shape"), FIGURES)
def test_the_exact_figures_are_the_ones_recorded_to_the_last_bit(
    settings: tuple, options: dict, figures: tuple, shape: tuple
) -> None:
    assert solved_in_one_thread(settings, options) == (figures, shape)
