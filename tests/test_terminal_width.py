"""Tables and progress lines fitted to the terminal's width, down to 60 columns: the advisor's three
tables as a player sees them on 60 and 80 columns, a table with a column added, the fitting's
rules (what gives way first, nothing lost), and the progress bar that must not wrap."""

from __future__ import annotations

import pytest

from desk import table_fit
from desk.progress import Progress
from desk.table_fit import Column, fit_line, fit_table

pytest.importorskip("scipy", reason="the exact odds solve with scipy, which this interpreter lacks")
from desk import advise

# The advisor's tables begin at their header, which these words open.
TABLE_HEADS = ("base", "step", "unit", "expected")


def words(lines: list[str]) -> list[str]:
    """The table's words, wherever its wrapping put them."""
    return sorted(word for word in " ".join(lines).split() if set(word) != {"-"})


@pytest.mark.parametrize("columns", [60, 80, 132])
def test_the_advisors_tables_fit_the_terminal(
    columns: int, capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("COLUMNS", str(columns))
    assert advise.main(["--seed", "5", "--base-units", "0.5", "1", "5", "--no-chart"]) == 0
    lines = capsys.readouterr().out.splitlines()
    rules = [i for i, line in enumerate(lines) if line and set(line) == {"-"}]
    assert len(rules) == 6, "the candidates, the risks, the costs, the ends, the losses and the stake table"
    for rule in rules:
        head = max(i for i in range(rule) if lines[i] == "" or lines[i].endswith(":")) + 1
        end = next((i for i in range(rule, len(lines)) if not lines[i] or lines[i].startswith("  ")), len(lines))
        table = lines[head:end]
        assert table[0].split()[0] in TABLE_HEADS, table
        assert max(len(line) for line in table) <= columns, "\n".join(table)
    marked = [line for line in lines if "best," in line.split()]
    assert marked, "the marks of the candidates' table are shown, beside or under their row"


def test_a_table_that_fits_is_shown_as_it_is_and_one_that_does_not_wraps_its_widest_column_first() -> None:
    columns = [Column("base unit", width=10), Column("chance"), Column("note", "<", wrap=True)]
    rows = [["0.5", "64.39 %", "best by the exact odds, module's choice"], ["1", "65.51 %", ""]]
    wide = fit_table(columns, rows, 200)
    assert wide == [
        " base unit   chance  note",
        "-" * 60,
        "       0.5  64.39 %  best by the exact odds, module's choice",
        "         1  65.51 %",
    ]
    narrow = fit_table(columns, rows, 40)
    assert max(len(line) for line in narrow) <= 40 and words(narrow) == words(wide)
    assert narrow[3:] == [
        " 0.5 64.39 % best by the exact odds,",
        "             module's choice",
        "   1 65.51 %",
    ], "the padding, the titles and the gaps give way first, then the free text wraps"


@pytest.mark.parametrize("width", [60, 70, 80])
def test_a_column_added_later_is_fitted_with_the_rest(width: int) -> None:
    columns = [Column(f"column {n} of the table", width=12) for n in range(6)]
    columns.append(Column("added later: the cost of a run in its currency", "<", wrap=True))
    rows = [[f"{n * 1.5:.2f} %" for n in range(6)] + ["-12.34 USD on average, over 10,000 runs"] for _ in range(3)]
    lines = fit_table(columns, rows, width)
    assert max(len(line) for line in lines) <= width
    assert words(lines) == words(fit_table(columns, rows, 1000)), "nothing is lost, only wrapped"


def test_a_free_text_column_that_leaves_the_others_no_room_goes_under_its_row() -> None:
    columns = [Column(f"c{n}", width=9) for n in range(6)] + [Column("", "<", wrap=True)]
    rows = [["12345.67"] * 6 + ["best by the exact odds, module's choice"]]
    lines = fit_table(columns, rows, 60)
    assert max(len(line) for line in lines) <= 60
    assert lines[-1] == f"{table_fit.NOTE}best by the exact odds, module's choice"
    assert lines[-2].split() == ["12345.67"] * 6


def test_the_terminal_is_taken_as_60_columns_at_least(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("COLUMNS", "20")
    assert table_fit.terminal_width() == 60
    monkeypatch.setenv("COLUMNS", "100")
    assert table_fit.terminal_width() == 100


class Terminal:
    def __init__(self) -> None:
        self.text = ""

    def write(self, text: str) -> None:
        self.text += text

    def flush(self) -> None:
        pass

    def isatty(self) -> bool:
        return True


@pytest.mark.parametrize("columns", [60, 80])
def test_the_progress_bar_never_reaches_the_terminals_edge(columns: int, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("COLUMNS", str(columns))
    terminal = Terminal()
    shown = Progress(6, "estimate for base unit", terminal)  # type: ignore[arg-type]
    for unit in ("0.1", "123456.78"):
        shown.item(f"{unit} USD (10,000 simulated runs of the module, each to its end)")
    redraws = terminal.text.split("\r")[1:]
    assert redraws and all(len(line.rstrip()) < columns for line in redraws), redraws
    assert "2 of 6" in redraws[-1] and redraws[-1].rstrip().endswith("...")


def test_a_long_line_keeps_its_start_and_end() -> None:
    text = "  playing: 1,234 rounds of the table, 1,200 bets laid, balance 1234567.89 USD, step 9, stake 512 USD"
    assert fit_line(text, 200) == text
    cut = fit_line(text, 60)
    assert len(cut) == 59 and cut.startswith("  playing: 1,234 rounds") and cut.endswith("512 USD") and "..." in cut


def test_a_column_no_row_fills_is_left_empty() -> None:
    columns = [Column("base unit", width=10), Column("", "<", wrap=True)]
    assert fit_table(columns, [["100", ""]], 60) == [" base unit", "-" * 10, "       100"]
