"""A plain-Python live run, written straight from the strategy's rules, to check the module against.

`model_strategy(ns, ...)` plays one run with every host operation, pause and library call looked
up on `ns` (the `Zorvex` module, with a scripted host installed in it), so that the module and the
model can be run against the same script and their host calls compared one by one. The dozen
functions come from `ns` too: they are checked on their own elsewhere.
"""

from __future__ import annotations

from typing import Any

from desk.twins import FTW

NAME = "Raise the Zorvex"


def _form_dozen(value: Any) -> Any:
    return 0 if value == "" else int(value)


def _dozen_settings(ns: Any, number: Any) -> tuple[Any, Any, Any]:
    if number == 0:
        appdata = ns.os.getenv("APPDATA")
        if not appdata:
            raise RuntimeError("APPDATA is not set")
        user_data_path = ns.os.path.join(appdata, "Nimbora_Roulette")
        ns.os.makedirs(user_data_path, exist_ok=True)
        file_path = ns.os.path.join(user_data_path, "form_data.txt")
        data = ns.read_data_from_file(file_path)
        while data is None:
            ns.time.sleep(0.05)
            data = ns.read_data_from_file(file_path)
        open(file_path, "w").close()
        dozen_bet = ns.process_data(data)[0]
        first_dozen = _form_dozen(ns.process_data(data)[1])
        second_dozen = _form_dozen(ns.process_data(data)[2])
        number = [dozen_bet, first_dozen, second_dozen]
    dozen_bet, first_dozen, second_dozen = number[0], number[1], number[2]
    if dozen_bet != FTW:
        first_dozen, second_dozen = _form_dozen(first_dozen), _form_dozen(second_dozen)
        if not (1 <= first_dozen <= 3 and 1 <= second_dozen <= 3) or first_dozen == second_dozen:
            raise ValueError("the static dozens must be two different dozens 1-3")
    return dozen_bet, first_dozen, second_dozen


def _place_bet(ns: Any, r: dict[str, Any]) -> None:
    o, casino, table = ns.Orvane, r["casino"], r["table"]
    stake_us = casino == "Stake_us"
    x, y = r["screen_width"] / 2, r["screen_height"] / 2
    o.click_at(x, y)
    ns.time.sleep(0.01)
    o.click_at(x, y)
    ib, version = r["initial_balance"], r["version"]
    if r["repeat"]:
        o.click_at_repeat(casino, table, ib, version)
        if r["double"]:
            ns.time.sleep(0.5 if stake_us else 0.2)
            o.click_at_double(casino, table, ib, version)
        return

    def lay(amount: Any, targets: list[str]) -> None:
        mapping = o.find_best_combination(casino, table, r["currency"], amount, version)
        for base_unit_1, count in mapping.items():
            o.click_at_base_unit(casino, table, r["currency"], base_unit_1, r["balance"], ib, version)
            for target in targets:
                for _ in range(count):
                    if target == "D1":
                        o.click_on_twelve(casino, table, r["first_dozen"])
                    elif target == "D2":
                        o.click_on_twelve(casino, table, r["second_dozen"])
                    else:
                        o.click_on_number(casino, table, r["result"])
                    ns.time.sleep(0.05)

    bu, step = r["base_unit"], r["step"]
    if step == 1:
        if r["dozen_bet"] == FTW:
            if not stake_us:
                r["first_dozen"], r["second_dozen"] = ns.FTW_Fathest_Dozens(casino, table)
            else:
                newest = r["results"][::-1]
                r["first_dozen"], r["second_dozen"] = ns.winning_dozen(newest), ns.farthest_dozen(newest)
        lay(round(10 * bu, 2), ["D1", "D2"])
        return
    if step > 9:
        return
    o.click_at_repeat(casino, table, ib, version)
    ns.time.sleep(0.1)
    plans = {
        2: [(1, ["D1", "D2", "N"])],
        3: [(2, ["N"])],
        4: [(4, ["N"])],
        5: [(8, ["N"])],
        6: [(16, ["N"])],
        7: [(32, ["D1", "D2", "N"])],
        8: [(128, ["D1", "D2"]), (64, ["N"])],
        9: [(256, ["D1", "D2"]), (128, ["N"])],
    }
    for units, targets in plans[step]:
        lay(round(bu, 2) if units == 1 else round(units * bu, 2), targets)
    o.click_at_double(casino, table, ib, version)


def model_strategy(
    ns: Any,
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    number: Any,
    to_addr: Any,
    version: Any,
    liveStats: Any,
) -> None:
    if not base_unit > 0 or round(20 * base_unit, 2) == 0:
        raise ValueError("bad base unit")
    from_addr = ns.os.getenv("ZORVEX_FROM_ADDR")
    if not from_addr:
        raise RuntimeError("no sender address")
    dozen_bet, first_dozen, second_dozen = _dozen_settings(ns, number)
    o = ns.Orvane
    start = ns.time.time()
    screen_width, screen_height = ns.pyautogui.size()
    initial_balance = round(initial_balance, 2)
    initial_balance_1 = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    r: dict[str, Any] = {
        "casino": casino,
        "table": table,
        "currency": currency,
        "version": version,
        "base_unit": base_unit,
        "initial_balance": initial_balance,
        "screen_width": screen_width,
        "screen_height": screen_height,
        "dozen_bet": dozen_bet,
        "first_dozen": first_dozen,
        "second_dozen": second_dozen,
        "repeat": False,
        "double": False,
        "results": [],
        "step": 1,
        "result": None,
        "balance": balance,
    }
    straight_up_numbers: list[Any] = []
    spin = 1
    spins: list[Any] = []
    balances: list[Any] = []
    max_dozen = o.max_bets(casino, table)[5]
    bet_amount = round(ns.bet_amount_per_step(1) * base_unit, 2)

    mute_called = message_told = False
    while o.is_light(casino, table):
        if not mute_called:
            o.mute(casino, table)
            mute_called = True
        if not message_told:
            o.speak_message()
            ns.time.sleep(7)
            o.speak_message()
            message_told = True

    if liveStats:
        live_graph = ns.Live_Graph.LiveGraph("Live Stats", NAME, "assets/Orvane_logo.ico", initial_balance)
        live_graph.update_graph(NAME, [0], [initial_balance], 0)
        live_graph.keep_alive()

    pending = False
    while pending or (
        balance >= (initial_balance - max_loss) + bet_amount
        and balance < initial_balance + goal
        and round(ns.amount_per_dozen(r["step"]) * base_unit, 2) <= max_dozen
    ):
        if not pending:
            if not o.can_I_bet(casino, table):
                continue
            spins.append(spin - 1)
            balances.append(balance)
            if liveStats:
                live_graph.update_graph(NAME, spins, balances, bet_amount)
                live_graph.keep_alive()
            r["balance"] = balance
            _place_bet(ns, r)
            bet_amount = round(ns.bet_amount_per_step(r["step"]) * base_unit, 2)
            balance = round(balance - round(bet_amount, 2), 2)
            pending = True
        if not o.bet_time_closed(casino, table):
            continue
        if not o.can_I_bet(casino, table):
            continue
        pending = False
        r["double"] = False
        spin += 1
        result = r["result"] = o.result_check(casino, table, 1)
        r["results"].append(result)
        step = r["step"]
        dozen = ns.get_dozen(result)
        if dozen == r["first_dozen"] or dozen == r["second_dozen"] or result in straight_up_numbers:
            gross = ns.profit_on_step(result, r["first_dozen"], r["second_dozen"], straight_up_numbers, step)
            balance = round(balance + round(base_unit * gross, 2), 2)
            if (
                balance >= initial_balance_1
                or initial_balance_1 - round(10 * base_unit, 2) <= balance <= initial_balance_1
            ):
                initial_balance_1 = balance
                r["step"] = 1
                straight_up_numbers = []
                bet_amount = round(20 * base_unit, 2)
                r["repeat"] = False
            else:
                r["repeat"] = True
        else:
            r["step"] = step = step + 1
            if step <= 9:
                straight_up_numbers.append(result)
                bet_amount = round(ns.bet_amount_per_step(step) * base_unit, 2)
                r["repeat"] = r["double"] = False
            else:
                bet_amount = round(2 * bet_amount, 2)
                r["repeat"] = r["double"] = True

    spins.append(spin)
    balances.append(balance)
    if liveStats:
        live_graph.update_graph(NAME, spins, balances, 0)
        live_graph.keep_alive()
    if balance >= initial_balance + goal:
        outcome = "Won"
    elif balance < (initial_balance - max_loss) + round(bet_amount, 2) and balance != initial_balance:
        outcome = "Lost"
    elif balance == initial_balance:
        outcome = "Tied"
    else:
        outcome = "Table Limit"
    end = ns.time.time()
    total_time = o.format_time(int(end - start))
    formatted_date = ns.datetime.now().strftime("%d/%m/%Y")
    o.save_balance(spins)
    o.save_balance(balances)
    o.save_data([formatted_date, casino, NAME, base_unit, initial_balance, goal, balance, outcome, total_time])
    o.send_email(
        casino,
        table,
        to_addr,
        outcome,
        currency,
        base_unit,
        initial_balance,
        balance,
        goal,
        total_time,
        NAME,
        from_addr=from_addr,
    )
    if liveStats:
        live_graph.run()
