import Zorvex


def test_module_imports_with_stake_table() -> None:
    assert Zorvex.amount_per_dozen(1) == 10
