"""Amounts of money and axis ticks as the player reads them: every digit the amount has, no
exponent, no padding zeros.

The module counts money in the interpreter's floats (rounded to cents) or in ints; the shortest
text that reads back as the same float is the amount it holds, so that text, written out in plain
decimals, is what the player sees: 1234567.0 is "1234567", 1234690.45 stays "1234690.45".
"""

from __future__ import annotations

from decimal import Decimal, InvalidOperation


def money(amount: object) -> str:
    """`amount` in plain decimals, as many as it has (none for a whole amount)."""
    if isinstance(amount, bool):
        return str(int(amount))
    if isinstance(amount, int):
        return str(amount)
    try:
        value = Decimal(repr(float(amount))) if isinstance(amount, float) else Decimal(str(amount))
    except (InvalidOperation, ValueError):
        return str(amount)
    if not value.is_finite():
        return str(amount)
    text = format(value, "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def amount(value: object, currency: str) -> str:
    """An amount with its currency (none when the currency is not known)."""
    return f"{money(value)} {currency}" if currency else money(value)


def signed(value: object, currency: str = "") -> str:
    """A change of money, with its sign: "+106 USD", "-23.5 USD"."""
    text = amount(value, currency)
    return text if text.startswith("-") else f"+{text}"


def cents(value: float, currency: str = "") -> str:
    """A setting as the module counts it, rounded to cents (a goal of 1.126 plays as 1.13)."""
    return amount(round(value, 2), currency)


def counted(n: int, noun: str) -> str:
    """`n` of a thing, the noun in the singular for one: "1 chip", "2 chips"."""
    return f"{n:,} {noun}" if n == 1 else f"{n:,} {noun}s"


def tick(value: float, step: float) -> str:
    """An axis tick at a multiple of `step`: the sums that placed it lose no digit it should show
    and gain none it should not (0.30000000000000004 is "0.3")."""
    decimals = max(0, -int(Decimal(repr(float(step))).normalize().as_tuple().exponent))
    return money(round(value, decimals))


def percent_text(p: float | None) -> str:
    """A chance given in percent, with two decimals; one that would round to 0 or 100 but is not
    there says so ("< 0.01 %", "> 99.99 %"); None, a figure that is missing, is "-"."""
    if p is None:
        return "-"
    if p in (0, 100):
        return f"{p:.2f} %"
    if p < 0.005:
        return "< 0.01 %"
    if p > 99.995:
        return "> 99.99 %"
    return f"{p:.2f} %"
