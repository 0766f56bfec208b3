"""Tables and one-line texts that fit the player's terminal.

A table is given as its columns and the rows' cell texts; when its lines would be wider than the
terminal, the widest columns give way first: their titles and cells wrap at spaces onto further
lines of the same row, never narrower than their longest word. Any column a table gains later is
fitted the same way, so no table wraps at the terminal's edge.
"""

from __future__ import annotations

import shutil
import textwrap
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Literal

NARROWEST = 60  # a terminal narrower than this is fitted as if it had this many columns
GAP = "  "  # between two columns
NOTE = "    "  # the indent of a free-text note under its row


def terminal_width() -> int:
    """The terminal's columns (COLUMNS, or 80 when standard output is no terminal), at least NARROWEST."""
    return max(shutil.get_terminal_size().columns, NARROWEST)


@dataclass(frozen=True)
class Column:
    title: str
    align: Literal["<", ">"] = ">"
    width: int = 0  # the least width it is shown in when the table fits
    wrap: bool = False  # free text: its cells wrap before the other columns' do


def fit_table(columns: Sequence[Column], rows: Sequence[Sequence[str]], width: int | None = None) -> list[str]:
    """The table's header, a rule and its rows, within `width` columns (the terminal's by default)
    where its longest words allow; trailing spaces left out. A last column of free text that leaves
    the others too little room goes under its row instead, indented."""
    limit = terminal_width() if width is None else width
    notes = [""] * len(rows)
    if len(columns) > 1 and columns[-1].wrap and not _widths(columns, rows, limit, cells_wrap=False)[2]:
        columns, notes, rows = columns[:-1], [row[-1] for row in rows], [row[:-1] for row in rows]
    widths, gap, _ = _widths(columns, rows, limit)
    header = _row_lines(columns, [c.title for c in columns], widths, gap)
    body = []
    for row, note in zip(rows, notes, strict=True):
        body += _row_lines(columns, row, widths, gap)
        body += textwrap.wrap(note, limit, initial_indent=NOTE, subsequent_indent=NOTE, break_long_words=False)
    rule = "-" * max(len(line) for line in header + body)
    return [*header, rule, *body]


def _widths(
    columns: Sequence[Column], rows: Sequence[Sequence[str]], limit: int, cells_wrap: bool = True
) -> tuple[list[int], str, bool]:
    """Each column's width, the space between them, and whether they fit; `cells_wrap`: the cells of
    columns other than free text may wrap."""
    cells = [[col.title, *(row[i] for row in rows)] for i, col in enumerate(columns)]
    natural = [max(col.width, *(len(text) for text in texts)) for col, texts in zip(columns, cells, strict=True)]
    widths = list(natural)
    # What gives way, in turn: the columns' padding, the titles, the space between the columns,
    # free text, then any cell; each wraps at its spaces, never below its longest word.
    for floors, gap in _floors(columns, cells)[: None if cells_wrap else -1]:
        room = limit - len(gap) * (len(columns) - 1)
        while sum(widths) > room:
            give = [i for i in range(len(widths)) if widths[i] > floors[i]]
            if not give:
                break
            widths[max(give, key=lambda i: widths[i])] -= 1
        fits = sum(widths) <= room
        if fits:
            break
    # Room left over goes back to what was wrapped, free text first.
    spare = room - sum(widths)
    for i in sorted(range(len(columns)), key=lambda i: not columns[i].wrap):
        more = max(0, min(spare, natural[i] - widths[i]))
        widths[i] += more
        spare -= more
    return widths, gap, fits


def _floors(columns: Sequence[Column], cells: Sequence[Sequence[str]]) -> list[tuple[list[int], str]]:
    def longest_word(texts: Sequence[str]) -> int:
        return max(len(word) for text in texts for word in text.split() or [""])

    whole = [max(len(text) for text in texts) for texts in cells]
    titles = [max(longest_word(texts[:1]), *(len(t) for t in texts[1:])) for texts in cells]
    free = [longest_word(texts) if col.wrap else t for col, texts, t in zip(columns, cells, titles, strict=True)]
    words = [longest_word(texts) for texts in cells]
    return [(whole, GAP), (titles, GAP), (titles, " "), (free, " "), (words, " ")]


def _row_lines(columns: Sequence[Column], row: Sequence[str], widths: Sequence[int], gap: str) -> list[str]:
    # A column of empty cells and no title (marks no row has) is 0 wide: nothing to wrap there.
    wrapped = [
        textwrap.wrap(text, max(w, 1), break_long_words=False) or [""] for text, w in zip(row, widths, strict=True)
    ]
    lines = []
    for n in range(max(len(parts) for parts in wrapped)):
        texts = []
        for col, parts, w in zip(columns, wrapped, widths, strict=True):
            part = parts[n] if n < len(parts) else ""
            texts.append(part.rjust(w) if col.align == ">" else part.ljust(w))
        lines.append(gap.join(texts).rstrip())
    return lines


def fit_line(text: str, width: int | None = None) -> str:
    """One line of progress within the terminal's width (less one column, so that a terminal does not
    wrap it as the cursor reaches its edge): its middle left out when it is too long."""
    limit = (terminal_width() if width is None else width) - 1
    if len(text) <= limit:
        return text
    keep = limit - 3
    head = keep * 2 // 3
    return text[:head] + "..." + text[len(text) - (keep - head) :]
