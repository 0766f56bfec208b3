"""The player's desk: the main job (`python -m desk.play`), the advisor (`python -m desk.advise`)
and what they share: the options and checks, the records, the output folder's lock, the stop
reason, the report lines, the charts, the exact odds and the plain-Python model of the run.

An application beside the plug-in, never installed with its wheel. It imports the stand-in host's
modules by their bare names: the launchers (scripts/run.sh, scripts/advise.sh, pytest) put host/
and the project root on the import path.
"""
