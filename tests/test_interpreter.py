"""Interpreting matched tables into recordsets: TableInterpreter and its
configuration, Diagnostic, the order of actions and of schema attributes,
anonymous attributes, defaults, transformations, failures, and the
interpreter lock."""

import pytest

import pyvorlan
from pyvorlan import (ActionApplicationStrategy, AtpMatcher, Bindings, Diagnostic,
                      SchemaConstructionStrategy, TableInterpreter, TableSyntax,
                      WhitespaceNormalization)


def matched(opn, rows, bindings=None):
    table = TableSyntax.from_rows(rows)
    result = AtpMatcher.match(pyvorlan.compile(opn, bindings), table)
    assert result is not None, "the pattern must match the table"
    return result


def records(recordset):
    return [[record[name] for name in recordset.schema.attributes] for record in recordset]


def interpret_result(result, interpreter=None):
    recordset = (interpreter or TableInterpreter()).interpret(result)
    return recordset.schema.attributes, records(recordset)


def interpret(opn, rows, interpreter=None, bindings=None):
    return interpret_result(matched(opn, rows, bindings), interpreter)


# A header of attribute names and data rows: the first cell of a row makes
# the record of the whole row, every value takes the name above it.
HEADER = "[ [ ATTR ]+ ] [ [ VAL : AV->AVP, RT*->REC ] [ VAL : AV->AVP ]+ ]+"
HEADER_ROWS = [["Crop", "Area", "Yield"], ["Wheat", "120", "7,4"], ["Barley", "85", "6,1"]]

# Records [p, x] and [q, y, z] of unnamed items.
UNNAMED = "[ [ VAL : RT*->REC ] [ BLANK? SKIP | VAL ]+ ]+"
UNNAMED_ROWS = [["p", "x"], ["q", "y", "z"]]

# Records [a1, x, n] and [a2, m]: n is named N, m is named M, x is unnamed.
MIXED = ("[ [ VAL : RT*->REC ] [ VAL ] [ ATTR '=' VAL : CL->AVP ] ]"
         "[ [ VAL : RT*->REC ] [ ATTR '=' VAL : CL->AVP ] [ BLANK? SKIP ] ]")
MIXED_ROWS = [["a1", "x", "N=n"], ["a2", "M=m", ""]]


# ---- the Python surface ----

@pytest.mark.parametrize("enum, members", [
    (SchemaConstructionStrategy, ["RECORD_FIRST", "POSITION_FIRST"]),
    (ActionApplicationStrategy, ["ROW_FIRST", "COLUMN_FIRST"]),
])
def test_strategy_enumerations(enum, members):
    for value, name in enumerate(members):
        member = getattr(enum, name)
        assert member == value and int(member) == value
        assert repr(member) == f"{enum.__name__}.{name}"


def test_diagnostic_has_no_constructor():
    with pytest.raises(TypeError, match="^No constructor defined for Diagnostic$"):
        Diagnostic()


@pytest.mark.parametrize("name, signature", [
    ("with_strategy", "($self, strategy)"),
    ("with_action_application_strategy", "($self, strategy)"),
    ("with_strict_preconditions", "($self, strict)"),
    ("with_missing_value_handler", "($self, handler)"),
    ("with_transformations", "($self, transformations)"),
    ("with_anonymous_attribute_template", "($self, template)"),
    ("interpret", "($self, table)"),
    ("diagnostics", "($self)"),
])
def test_text_signatures(name, signature):
    assert getattr(TableInterpreter, name).__text_signature__ == signature
    assert TableInterpreter.__text_signature__ == "()"


def test_docstrings():
    assert TableInterpreter.with_strict_preconditions.__doc__.startswith(
        "Strict preconditions: a `CONCAT` / `JOIN` action whose precondition is\n")
    assert TableInterpreter.diagnostics.__doc__.endswith(
        "skipped (or before the first call).")
    assert Diagnostic.anchor.__doc__ == "The anchor item of the action that was skipped."
    assert Diagnostic.operation.__doc__ == "The operation name (`CONCAT`, `JOIN`, …)."
    assert Diagnostic.message.__doc__ == "What precondition was violated and why."


def test_with_methods_return_the_same_object():
    interpreter = TableInterpreter()
    calls = [
        lambda i: i.with_strategy(SchemaConstructionStrategy.POSITION_FIRST),
        lambda i: i.with_action_application_strategy(ActionApplicationStrategy.COLUMN_FIRST),
        lambda i: i.with_strict_preconditions(True),
        lambda i: i.with_missing_value_handler(None),
        lambda i: i.with_transformations([WhitespaceNormalization()]),
        lambda i: i.with_anonymous_attribute_template("col%i"),
    ]
    for call in calls:
        assert call(interpreter) is interpreter


@pytest.mark.parametrize("call, param", [
    (lambda i: i.with_strategy(ActionApplicationStrategy.ROW_FIRST), "strategy"),
    (lambda i: i.with_strategy(0), "strategy"),
    (lambda i: i.with_strict_preconditions(1), "strict"),
    (lambda i: i.with_anonymous_attribute_template(b"%i"), "template"),
    (lambda i: i.interpret(TableSyntax(1, 1)), "table"),
])
def test_argument_types_are_checked(call, param):
    with pytest.raises(TypeError, match=param):
        call(TableInterpreter())


def test_transformations_must_be_transformations():
    with pytest.raises(ValueError, match="^expected a RecordsetTransformation$"):
        TableInterpreter().with_transformations([object()])


def test_template_without_placeholder_is_refused_and_changes_nothing():
    interpreter = TableInterpreter().with_anonymous_attribute_template("c%i")
    with pytest.raises(ValueError) as info:
        interpreter.with_anonymous_attribute_template("col")
    assert info.value.args == ("Template must contain the placeholder %i: col",)
    schema, _ = interpret("[ [ VAL ] ]", [["x"]], interpreter)
    assert schema == ["c1"]


# ---- the road: records, schema, strategies ----

def test_header_and_rows_become_named_records():
    schema, rows = interpret(HEADER, HEADER_ROWS)
    assert schema == ["Crop", "Area", "Yield"]
    assert rows == [["Wheat", "120", "7,4"], ["Barley", "85", "6,1"]]


def test_a_table_without_actions_gives_the_anchor_attribute_only():
    schema, rows = interpret("[ [ VAL ] ]", [["x"]])
    assert (schema, rows) == (["$a_1"], [])


def test_unnamed_items_take_anonymous_attributes_by_position():
    schema, rows = interpret(UNNAMED, UNNAMED_ROWS)
    assert schema == ["$a_1", "$a_2", "$a_3"]
    assert rows == [["p", "x", None], ["q", "y", "z"]]


@pytest.mark.parametrize("strategy, expected", [
    (SchemaConstructionStrategy.RECORD_FIRST, ["$a_1", "$a_2", "N", "M"]),
    (SchemaConstructionStrategy.POSITION_FIRST, ["$a_1", "$a_2", "M", "N"]),
])
def test_schema_strategies(strategy, expected):
    schema, rows = interpret(MIXED, MIXED_ROWS, TableInterpreter().with_strategy(strategy))
    assert schema == expected
    by_name = [dict(zip(schema, row)) for row in rows]
    assert by_name == [{"$a_1": "a1", "$a_2": "x", "N": "n", "M": None},
                       {"$a_1": "a2", "$a_2": None, "N": None, "M": "m"}]


@pytest.mark.parametrize("strategy, first", [
    (ActionApplicationStrategy.ROW_FIRST, "b"),
    (ActionApplicationStrategy.COLUMN_FIRST, "a"),
])
def test_action_application_strategies(strategy, first):
    # REC anchors at (1, 1) "b" and (2, 0) "a".
    rows = [["", ""], ["", "b"], ["a", ""]]
    interpreter = TableInterpreter().with_action_application_strategy(strategy)
    _, found = interpret("[ [ BLANK? SKIP | VAL : ()->REC ]+ ]+", rows, interpreter)
    assert found[0] == [first]


@pytest.mark.parametrize("opn, rows, message", [
    ("[ [ ATTR ] ] [ [ VAL : (AV, AV)->AVP ] ]", [["A"], ["1"]],
     "O_avp requires exactly 1 item, got: 2"),
    ("[ [ ATTR : RT->REC ] [ VAL ] ]", [["A", "1"]],
     "Υ_tbl^val and Υ_tbl^attr require a value-associated anchor, got: Attribute"),
    ("[ [ VAL : 'x'->AVP ] ]", [["1"]], None),
])
def test_formal_preconditions_end_the_run(opn, rows, message):
    interpreter = TableInterpreter()
    interpreter.interpret(matched(CONCAT_WITHOUT_RECORD, [["x", "y"]]))
    result = matched(opn, rows)
    if message is None:
        # A context literal naming the anchor is no violation.
        interpreter.interpret(result)
        return
    with pytest.raises(RuntimeError) as info:
        interpreter.interpret(result)
    assert info.value.args == (message,)
    assert interpreter.diagnostics() == []


def test_live_anchors_named_differently_are_inconsistent():
    with pytest.raises(RuntimeError) as info:
        interpret("[ [ ATTR '=' VAL : CL->AVP, ()->REC ] ]+", [["Year=2020"], ["Month=5"]])
    assert info.value.args == ("Working state is not recordset-consistent",)


def test_unnamed_anchors_keep_their_values_beside_named_ones():
    opn = "[ [ '.*=.*'? ATTR '=' VAL : CL->AVP, ()->REC | VAL : ()->REC ] ]+"
    schema, rows = interpret(opn, [["Year=2020"], ["2021"], ["Year=2022"]])
    assert schema == ["Year"]
    assert rows == [["2020"], ["2021"], ["2022"]]


def test_transformations_run_with_the_interpreters_template():
    interpreter = (TableInterpreter().with_anonymous_attribute_template("part%i")
                   .with_transformations([pyvorlan.DelimitedFieldSplit(";"),
                                          WhitespaceNormalization()]))
    schema, rows = interpret("[ [ VAL : ()->REC ] ]", [[" a ; b "]], interpreter)
    assert schema == ["part1", "part2"]
    assert rows == [["a", "b"]]


def test_the_same_match_interprets_again_with_another_configuration():
    result = matched(UNNAMED, UNNAMED_ROWS)
    first = TableInterpreter().interpret(result)
    second = TableInterpreter().with_anonymous_attribute_template("c%i").interpret(result)
    assert first.schema.attributes == ["$a_1", "$a_2", "$a_3"]
    assert second.schema.attributes == ["c1", "c2", "c3"]
    assert records(first) == records(second)


# ---- the missing-value handler ----

def test_handler_is_asked_once_per_attribute_in_schema_order():
    asked = []

    def handler(name):
        asked.append(name)
        return "n/a" if name == "$a_3" else None

    _, rows = interpret(UNNAMED, UNNAMED_ROWS,
                        TableInterpreter().with_missing_value_handler(handler))
    assert asked == ["$a_1", "$a_2", "$a_3"]
    assert rows == [["p", "x", "n/a"], ["q", "y", "z"]]


def test_handler_returning_a_non_str_is_a_type_error():
    interpreter = TableInterpreter().with_missing_value_handler(lambda name: 5)
    with pytest.raises(TypeError):
        interpret(UNNAMED, UNNAMED_ROWS, interpreter)


def test_handler_exception_comes_back_unchanged():
    raised = KeyError("mine")

    def handler(name):
        raise raised

    with pytest.raises(KeyError) as info:
        interpret(UNNAMED, UNNAMED_ROWS, TableInterpreter().with_missing_value_handler(handler))
    assert info.value is raised


def test_filter_callback_exception_comes_back_unchanged():
    raised = ValueError("filter says no")

    def refuse(anchor, candidate):
        raise raised

    bindings = Bindings.of().filter("f", refuse)
    with pytest.raises(ValueError) as info:
        interpret("[ [ VAL : (EXT('f'))->REC ] [ VAL ] ]", [["a", "b"]], bindings=bindings)
    assert info.value is raised


def test_filter_callbacks_see_the_anchor_and_the_candidate():
    seen = []

    def right_neighbour(anchor, candidate):
        seen.append((anchor.str, candidate.str))
        return candidate.cell.col == anchor.cell.col + 1

    bindings = Bindings.of().filter("next", right_neighbour)
    schema, rows = interpret("[ [ VAL : (EXT('next'))*->REC ] [ VAL ]+ ]", [["a", "b", "c"]],
                             bindings=bindings)
    assert (schema, rows) == (["$a_1", "$a_2"], [["a", "b"]])
    # Every candidate but the anchor itself, in row-major order.
    assert seen == [("a", "b"), ("a", "c")]


def test_filter_callbacks_are_called_only_up_to_the_failing_action():
    # Without callbacks lookups run ahead of the actions; with them, the
    # host sees exactly the calls of the actions applied so far.
    seen = []

    def first_candidate(anchor, candidate):
        seen.append(anchor.str)
        return True

    bindings = Bindings.of().filter("f", first_candidate)
    rows = [[f"a{r}", f"b{r}"] for r in range(3000)]
    strict = TableInterpreter().with_strict_preconditions(True)
    with pytest.raises(RuntimeError, match="anchor has no record"):
        interpret("[ [ VAL : (EXT('f'))->CONCAT ] [ VAL ] ]+", rows, strict, bindings)
    assert seen == ["a0"]


# ---- diagnostics and strict mode ----

CONCAT_WITHOUT_RECORD = "[ [ VAL : RT->CONCAT ] [ VAL ] ]"
DESCRIBED = ('CONCAT skipped at CellDerivedItem[str="x", index=0, cell=(0, 0), type=Value]: '
             "anchor has no record — REC missing?")


def test_diagnostics_name_the_skipped_action():
    interpreter = TableInterpreter()
    assert interpreter.diagnostics() == []
    result = matched(CONCAT_WITHOUT_RECORD, [["x", "y"]])
    interpreter.interpret(result)
    [diagnostic] = interpreter.diagnostics()
    assert diagnostic.operation == "CONCAT"
    assert diagnostic.message == "anchor has no record — REC missing?"
    assert str(diagnostic) == DESCRIBED
    assert repr(diagnostic) == f"Diagnostic({DESCRIBED})"
    # The anchor is bound to the interpreted table: its cell reads it live.
    result.syntax.cell(0, 0).text = "now"
    assert diagnostic.anchor.cell.text == "now" and diagnostic.anchor.str == "x"


def test_strict_mode_raises_the_first_diagnostic_and_keeps_nothing():
    interpreter = TableInterpreter()
    interpreter.interpret(matched(CONCAT_WITHOUT_RECORD, [["x", "y"]]))
    assert len(interpreter.diagnostics()) == 1
    interpreter.with_strict_preconditions(True)
    with pytest.raises(RuntimeError) as info:
        interpreter.interpret(matched(CONCAT_WITHOUT_RECORD, [["x", "y"]]))
    assert info.value.args == (DESCRIBED,)
    assert interpreter.diagnostics() == []


def test_inherited_actions_report_no_missing_record():
    interpreter = TableInterpreter().with_strict_preconditions(True)
    interpreter.interpret(matched("[ [ RT->CONCAT VAL ] [ VAL ] ]", [["x", "y"]]))
    assert interpreter.diagnostics() == []


JOIN_NO_PAIR = "[ [ VAL : ()->REC, RT->JOIN(0) ] [ VAL : ()->REC ] ]"


def test_join_without_a_matching_pair_changes_nothing():
    interpreter = TableInterpreter()
    result = matched(JOIN_NO_PAIR, [["a", "b"]])
    recordset = interpreter.interpret(result)
    # The provider keeps its record: the action had no effect at all.
    assert records(recordset) == [["a"], ["b"]]
    [diagnostic] = interpreter.diagnostics()
    assert diagnostic.operation == "JOIN"
    assert diagnostic.message == ("none of the 1 record pairs satisfies the key/attribute "
                                  "conditions; the anchor keeps its records")
    with pytest.raises(RuntimeError, match="^JOIN skipped at CellDerivedItem"):
        interpreter.with_strict_preconditions(True).interpret(result)


def test_concat_folds_the_provided_record():
    _, rows = interpret("[ [ VAL : ()->REC, RT->CONCAT ] [ VAL : ()->REC ] ]", [["a", "b"]])
    assert rows == [["a", "b"]]


# ---- safety ----

def test_table_changed_after_matching_is_interpreted_from_the_snapshot():
    # Items keep the texts they were matched with; the filters read the
    # table's structure as it is now.
    result = matched(HEADER, HEADER_ROWS)
    table = result.syntax
    table.cell(1, 0).text = "Rye"
    table.define_subtables(0, 2)   # Barley's row no longer shares a band with the header
    table.define_subrow(1, 0, 0)   # nothing is right of Wheat within its subrow now
    schema, rows = interpret_result(result)
    assert schema == ["Crop", "$a_2", "$a_3"]
    assert rows == [["Wheat", None, None], ["Barley", "85", "6,1"]]


def test_a_second_run_on_a_running_interpreter_is_refused():
    interpreter = TableInterpreter()
    refusals = []

    def reenter(anchor, candidate):
        for call in (lambda: interpreter.interpret(result),
                     lambda: interpreter.with_strict_preconditions(True)):
            try:
                call()
            except BaseException as refusal:  # the internal failure
                refusals.append(str(refusal))
        return True

    result = matched("[ [ VAL : (EXT('f'))->REC ] [ VAL ] ]", [["a", "b"]],
                     Bindings.of().filter("f", reenter))
    assert records(interpreter.interpret(result)) == [["a", "b"]]
    assert refusals == ["the TableInterpreter is in use by a running interpret() call"] * 2


def test_the_table_cannot_be_written_by_a_callback_during_a_run():
    def write(anchor, candidate):
        anchor.cell.text = "changed"
        return True

    result = matched("[ [ VAL : (EXT('w'))->REC ] [ VAL ] ]", [["a", "b"]],
                     Bindings.of().filter("w", write))
    with pytest.raises(BaseException,
                       match="the table cannot be changed while another call is reading it"):
        TableInterpreter().interpret(result)
    assert result.syntax.cell(0, 0).text == "a"


# ---- the interpreter lock ----

INTERPRET_SETUP = """
    import pyvorlan
    from pyvorlan import AtpMatcher, TableInterpreter, TableSyntax

    rows = [["Crop", "Area", "Yield"]] + [[f"c{i}", str(i), str(i + 1)] for i in range(20000)]
    pattern = pyvorlan.compile("[ [ ATTR ]+ ] [ [ VAL : AV->AVP, RT*->REC ] [ VAL : AV->AVP ]+ ]+")
    result = AtpMatcher.match(pattern, TableSyntax.from_rows(rows))
    interpreter = TableInterpreter()
    if HANDLER:
        interpreter.with_missing_value_handler(lambda name: None)
"""


@pytest.mark.parametrize("handler, released", [(False, True), (True, False)])
def test_the_lock_is_released_only_without_a_handler(lets_other_threads_run, handler,
                                                     released):
    setup = INTERPRET_SETUP.replace("HANDLER", str(handler))
    assert lets_other_threads_run(setup, "interpreter.interpret(result)") is released
