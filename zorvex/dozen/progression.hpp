// The strategy's progression: the one statement of its rules, shared by the simulator's two loops
// and by live play. A spin wins when its dozen is one of the pair or it is a covered number; a win
// adds the spin's return and restarts the progression once the balance is back at its reference
// balance or within 10 units of it; a loss moves one step up, covers the number while the new step
// is 9 or less (the stakes up to step 9 pay for eight numbers, later steps only double the bet)
// and sets the stake of the new step.
//
// The rules are templates over the number representation `Rules`, so the native loop keeps plain
// doubles in registers and the interpreter-object paths keep the interpreter's values and types.
// `Rules` gives:
//   Money, Result                          the types of amounts and of spin results
//   pair_hit(result)                       the result's dozen is one of the pair
//   covers(state, result)                  the result is one of the covered numbers
//   cover(state, result), uncover_all(state)
//   paid(state, result, pair_hit)          the spin's return in money, rounded to cents
//   add_return(balance, paid)              how the return is added (`+`, or `+=`)
//   round2, sub, add, ge, le, lt           the interpreter's round(x, 2), -, +, >=, <=, <
//   loss_floor(), target()                 initial_balance - max_loss, initial_balance + goal
//   ten_units(), restart_stake()           round(10 * base_unit, 2), round(20 * base_unit, 2)
//   stake_of(step)                         round(bet_amount_per_step(step) * base_unit, 2), steps 2..9
//   doubled(bet)                           round(2 * bet, 2)
// and `State` holds balance, initial_balance_1, bet_amount, step and the covered numbers.
#pragma once

namespace zorvex::dozen {

// What a settled spin did to the progression. Live play lays its next bet by it: after a restart
// or a step up the step's chips, else the bet on the table repeated (and, from step 10, doubled).
enum class Move { Restart, SameStep, StepUp, DoubleUp };

// The loss-limit and goal tests before a stake: the stake can be paid without going below the loss
// limit, and the goal is still ahead.
template <class Rules, class State>
bool may_stake(const Rules& rules, const State& s) {
  return rules.ge(s.balance, rules.add(rules.loss_floor(), s.bet_amount)) && rules.lt(s.balance, rules.target());
}

// The simulator's stake before a spin: `balance = round(balance - bet_amount, 2)`. Live play takes
// its stake from the table at every bet instead.
template <class Rules, class State>
void take_stake(const Rules& rules, State& s) {
  s.balance = rules.round2(rules.sub(s.balance, s.bet_amount));
}

// The progression after the spin `result`, on whose bet the stake was already taken off.
template <class Rules, class State>
Move settle(const Rules& rules, State& s, const typename Rules::Result& result) {
  const bool pair_hit = rules.pair_hit(result);
  if (pair_hit || rules.covers(s, result)) {
    s.balance = rules.round2(rules.add_return(s.balance, rules.paid(s, result, pair_hit)));
    const bool won_back = rules.ge(s.balance, s.initial_balance_1) ||
                          (rules.le(rules.sub(s.initial_balance_1, rules.ten_units()), s.balance) &&
                           rules.le(s.balance, s.initial_balance_1));
    if (!won_back) return Move::SameStep;
    s.initial_balance_1 = s.balance;
    s.step = 1;
    rules.uncover_all(s);
    s.bet_amount = rules.restart_stake();
    return Move::Restart;
  }
  s.step += 1;
  if (s.step <= 9) {
    rules.cover(s, result);
    s.bet_amount = rules.stake_of(s.step);
    return Move::StepUp;
  }
  s.bet_amount = rules.doubled(s.bet_amount);
  return Move::DoubleUp;
}

}  // namespace zorvex::dozen
