"""The long run of the number core's differential check against the interpreter (the test suite
runs a short sample of it): about 12 million doubles, every fast-path band and its boundaries,
int/float comparisons and the checked int64 arithmetic with its fallback, in value and type.

    .venv/bin/python scripts/check_num_core.py [--scale 1.0] [--seed N]

Builds the test-only probe module first when needed (CMake, -DZORVEX_NUM_PROBE=ON, into
build/test_modules). Prints the values checked per band, the mismatches and the time; exits 1 on any
mismatch.
"""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

# The probe loader is a test helper; this command is its long run, so it reads it from tests/.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from support.num_core_cases import load_probe, report, timed_run


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0, help="share of the full run (default 1.0)")
    parser.add_argument("--seed", type=int, default=None, help="random seed (default: a new one, printed)")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    probe = load_probe()
    if probe is None:
        print("check_num_core: the test-only probe is not built for this interpreter", file=sys.stderr)
        return 1
    print(f"number core against the interpreter, seed {seed}, scale {args.scale}", flush=True)
    outcomes, seconds = timed_run(probe, args.scale, seed)
    print(report(outcomes, seconds))
    return 1 if any(o.mismatched for o in outcomes) else 0


if __name__ == "__main__":
    sys.exit(main())
