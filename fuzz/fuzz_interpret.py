"""Fuzzes the road from a pattern text to records: whatever compiles is
matched against a few small irregular tables and interpreted under every
strategy, strict and lenient. Nothing may crash; only a refused
precondition (RuntimeError) or exhausted memory may leave; `match` and
`match_many` agree on every table, and the records survive CSV."""

import atheris

with atheris.instrument_imports():
    import pyvorlan

from _harness import run, text_of

BINDINGS = (pyvorlan.Bindings.of()
            .cell("p", lambda c: c.text.startswith("2"))
            .filter("p", lambda anchor, candidate: True))

TABLES = [
    [["Region: North", "", ""], ["Crop", "2021", "2022"], ["Wheat", "7.1 t/ha", "7.4 t/ha"],
     ["Barley", "", "5.9 t/ha"], ["Total", "7.1", "13.3"]],
    [["name", "Ann", "age", "41"], ["name", "Bob", "age", ""], ["", "", "", ""]],
    [["a;b;c"], ["1;2"], [""], ["x", "y", "z", "w"]],
    [["id", "value"], ["k1", "10 kg"], ["k1", "12 kg"], ["k2", "n/a"]],
]

# Patterns that match some of the tables and make records, so that the
# mutations start close to the road rather than to a refusal.
ROAD_SEEDS = [
    "[ [ ATTR ]+ ] [ [ VAL : AV->AVP, RT->REC ] [ VAL : AV->AVP ] ]*",
    "[ [ VAL : RT->REC ] [ VAL ]* ]*",
    "[ [ (VAL : RT*->REC){';'} ] [ SKIP ]* ]*",
    "[ [ VAL : AV->PREFIX(' '), RT*->REC, COL->CONCAT(0) ] [ VAL ]* ]*",
    "[ [ VAL : RT*->REC, AV->JOIN(0) ] [ VAL ]* ]*",
    '[ [ VAL : (LT | RT)*->REC ] [ VAL : ^ROW->FILL("-") ]* ]*',
    "[ [ VAL ] [ SKIP ]* ] [ [ SKIP ] [ ATTR ]+ ] [ [ VAL : RT*->REC ] [ VAL : ^AV->AVP ]+ ]+",
    "[ [ ATTR ] [ VAL : LT->AVP, RT*->REC ] ]* [ [ SKIP ]* ]*",
]

STRATEGIES = [pyvorlan.SchemaConstructionStrategy.RECORD_FIRST,
              pyvorlan.SchemaConstructionStrategy.POSITION_FIRST]
ORDERS = [pyvorlan.ActionApplicationStrategy.ROW_FIRST,
          pyvorlan.ActionApplicationStrategy.COLUMN_FIRST]
LEFT = (RuntimeError, MemoryError)


def tables():
    return [pyvorlan.TableSyntax.from_rows(rows) for rows in TABLES]


def records_of(matched, interpreter):
    """The records as CSV text, or the type of the refusal."""
    try:
        return interpreter.interpret(matched).to_csv()
    except LEFT as refused:
        return type(refused)


def test_one(data):
    try:
        pattern = pyvorlan.compile(text_of(data), BINDINGS)
    except pyvorlan.OpnCompileError:
        return
    try:
        one_by_one = [pyvorlan.AtpMatcher.match(pattern, t) for t in tables()]
        batch = pyvorlan.AtpMatcher.match_many(pattern, tables())
    except LEFT:
        return
    assert [m is None for m in one_by_one] == [m is None for m in batch]
    interpreters = [pyvorlan.TableInterpreter().with_strategy(strategy)
                    .with_action_application_strategy(order).with_strict_preconditions(strict)
                    for strategy in STRATEGIES for order in ORDERS for strict in (False, True)]
    for single, batched in zip(one_by_one, batch):
        if single is None:
            continue
        assert single.semantics.action_count() == batched.semantics.action_count()
        for interpreter in interpreters:
            assert records_of(single, interpreter) == records_of(batched, interpreter)


if __name__ == "__main__":
    run(test_one, ROAD_SEEDS)
