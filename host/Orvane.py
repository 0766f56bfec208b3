"""The host's table automation: what strategy modules call to read and play a table."""

import casino_table as _table


def result_check(casino, table, i):
    """The result (0-36) of the i-th latest spin of the table, 1 being the latest."""
    return _table.casino.table(casino, table).result(i)


def get_base_units(casino, table, currency):
    """The base units the table offers in that currency, smallest first."""
    return [float(u) for u in _table.BASE_UNITS.get(currency, _table.BASE_UNITS["USD"])]
