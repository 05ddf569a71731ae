"""What a careless or hostile caller sends: sequences that run Python code
while they are read, gc callbacks that change a table while a list of its
handles is built, sizes no machine can hold, files that never end. Each gives
a result or a clean exception; anything that could crash runs in its own
interpreter."""

import collections.abc
import gc

import pytest

from conftest import plain_heap
from pyvorlan import (
    DelimitedFieldSplit, FieldSplitting, Recordset, Schema, SchemaReordering, TableSyntax,
    parse_csv,
)


class Watching(collections.abc.Sequence):
    """A sequence whose item access first runs `hook(index)`: user code that
    runs while the module reads the sequence."""

    def __init__(self, items, hook):
        self.items = items
        self.hook = hook

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        self.hook(index)
        return self.items[index]


def long_text(tag):
    # Built at run time, so the row holding it is its only owner: clearing
    # the row frees the text.
    return tag * 40


class Boom(Exception):
    pass


def raise_at_second(index):
    if index == 1:
        raise Boom("from __getitem__")


# ---- one table of hostile sequences x every entry point that walks one ----

def hostile_rows(kind):
    """from_rows: rows of texts, the second row a sequence that misbehaves."""
    first = [long_text("a"), long_text("b")]
    second = [long_text("c"), long_text("d")]
    third = [long_text("e"), long_text("f")]
    rows = [first]
    hooks = {
        "clears an earlier row": lambda i: first.clear(),
        "clears the outer list": lambda i: rows.clear(),
        "raises midway": raise_at_second,
        "yields a non-str": lambda i: None,
    }
    if kind == "yields a non-str":
        second[1] = 42
    rows += [Watching(second, hooks[kind]), third]
    return rows


def hostile_texts(kind):
    """A flat sequence of texts that misbehaves while it is read."""
    backing = [long_text("a"), long_text("b"), long_text("c")]
    hooks = {
        # An earlier item's only other owner is the backing list itself.
        "clears an earlier row": lambda i: backing.__setitem__(0, None) if i == 1 else None,
        "clears the outer list": lambda i: backing.clear() if i == 1 else None,
        "raises midway": raise_at_second,
        "yields a non-str": lambda i: backing.__setitem__(1, 42),
    }
    return Watching(backing, hooks[kind])


def hostile_records(kind):
    """Recordset records: dicts in a sequence that misbehaves."""
    backing = [{"a": long_text("x")}, {"a": long_text("y")}]
    hooks = {
        "clears an earlier row": lambda i: backing[0].clear() if i == 1 else None,
        "clears the outer list": lambda i: backing.clear() if i == 1 else None,
        "raises midway": raise_at_second,
        "yields a non-str": lambda i: backing.__setitem__(1, 42),
    }
    return Watching(backing, hooks[kind])


def table_texts(table):
    return [[c.text for c in row.subrows()[0].cells()] for row in table.rows()]


A, B, C, D, E, F = (long_text(t) for t in "abcdef")

# entry point, argument builder, what each kind of misbehaviour gives: the
# expected result, or the exception type and a part of its message.
ENTRY_POINTS = {
    "from_rows": (
        lambda arg: table_texts(TableSyntax.from_rows(arg)), hostile_rows, {
            # Each row is copied into the table before the next is read,
            # from a snapshot of the outer sequence.
            "clears an earlier row": [[A, B], [C, D], [E, F]],
            "clears the outer list": [[A, B], [C, D], [E, F]],
            "raises midway": (Boom, "from __getitem__"),
            "yields a non-str": (TypeError, "argument 'rows'"),
        }),
    "Schema": (
        lambda arg: Schema(arg).attributes, hostile_texts, {
            # A sequence is read once, before any text is converted.
            "clears an earlier row": [A, B, C],
            "clears the outer list": [A],
            "raises midway": (Boom, "from __getitem__"),
            "yields a non-str": (TypeError, "argument 'attributes'"),
        }),
    "FieldSplitting": (
        lambda arg: FieldSplitting("n", ",", arg).apply(
            Recordset(Schema(["n"]), [{"n": ",,"}])).schema.attributes,
        hostile_texts, {
            "clears an earlier row": [A, B, C],
            "clears the outer list": (RuntimeError, "partAttributeNames size (1)"),
            "raises midway": (Boom, "from __getitem__"),
            "yields a non-str": (TypeError, "argument 'part_attribute_names'"),
        }),
    "SchemaReordering": (
        lambda arg: SchemaReordering(arg).apply(
            Recordset(Schema(["z", C, A]), [])).schema.attributes,
        hostile_texts, {
            "clears an earlier row": [A, C, "z"],
            "clears the outer list": [A, "z", C],
            "raises midway": (Boom, "from __getitem__"),
            "yields a non-str": (TypeError, "argument 'order'"),
        }),
    "Recordset": (
        lambda arg: [r.values() for r in Recordset(Schema(["a"]), arg)],
        hostile_records, {
            # The dicts are taken first and read after: the one cleared
            # meanwhile gives a record of missing values.
            "clears an earlier row": [{"a": None}, {"a": long_text("y")}],
            "clears the outer list": [{"a": long_text("x")}],
            "raises midway": (Boom, "from __getitem__"),
            "yields a non-str": (TypeError, "argument 'records'"),
        }),
}

KINDS = ["clears an earlier row", "clears the outer list", "raises midway", "yields a non-str"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("entry", list(ENTRY_POINTS))
def test_hostile_sequences(forked, entry, kind):
    call, build, outcomes = ENTRY_POINTS[entry]
    expected = outcomes[kind]

    def check():
        if isinstance(expected, tuple):
            error, text = expected
            with pytest.raises(error) as info:
                call(build(kind))
            assert text in str(info.value)
        else:
            assert call(build(kind)) == expected

    forked(check)


def test_only_attributes_given_as_a_set_that_changes_while_iterated():
    class Shrinking(set):
        def __iter__(self):
            for item in sorted(super().__iter__()):
                self.clear()  # user code changing the set in mid-walk
                yield item

    split = DelimitedFieldSplit(";", only_attributes=Shrinking({"a", "b"}))
    rs = split.apply(Recordset(Schema(["a", "b", "c"]), [{"a": "1;2", "b": "3;4", "c": "5;6"}]))
    assert [rs[0].get(i) for i in range(5)] == ["1", "2", "3", "4", "5;6"]


def test_hostile_sequences_do_not_crash_the_interpreter(isolated):
    # The same misbehaviour with strings whose memory is reused at once: a
    # walk that kept a freed item array would read garbage or crash here.
    out = isolated("""
        import collections.abc, pyvorlan

        class Watching(collections.abc.Sequence):
            def __init__(self, items, hook): self.items, self.hook = items, hook
            def __len__(self): return len(self.items)
            def __getitem__(self, i):
                self.hook(i)
                return self.items[i]

        for round in range(200):
            first = ["a" * 40 + str(round), "b" * 40]
            rows = [first]
            def hook(i):
                first.clear()
                rows.clear()
                junk = [str(k) * 40 for k in range(50)]
            rows.append(Watching(["c" * 40, "d" * 40], hook))
            table = pyvorlan.TableSyntax.from_rows(rows)
            assert table.cell(0, 0).text == "a" * 40 + str(round), table.cell(0, 0).text
            assert table.cell(1, 1).text == "d" * 40
        print("ok")
    """)
    assert out.strip() == "ok"


# ---- empty rows ----

@pytest.mark.parametrize("rows, shape, texts", [
    ([[], ["a"]], (2, 1), [[""], ["a"]]),
    ([["a"], []], (2, 1), [["a"], [""]]),
    ([[], [], ["a", "b"]], (3, 2), [["", ""], ["", ""], ["a", "b"]]),
    ([[]] * 64 + [["a"]], (65, 1), [[""]] * 64 + [["a"]]),
])
def test_empty_rows_are_padded_like_any_short_row(forked, rows, shape, texts):
    def check():
        table = TableSyntax.from_rows(rows)
        assert (table.num_rows, table.num_cols) == shape
        assert [[c.text for c in r.subrows()[0].cells()] for r in table.rows()] == texts
        # Every cell exists: writing each one and reading it back agrees.
        for cell in table.all_cells():
            cell.text = f"{cell.row}:{cell.col}" * 10
        assert [c.text for c in table.all_cells()] == [
            f"{r}:{c}" * 10 for r in range(shape[0]) for c in range(shape[1])]

    forked(check)


# ---- gc callbacks that change a table while handles are made ----

@pytest.fixture
def gc_hook():
    """Installs `hook` as a gc callback and collects at every allocation
    while the test runs."""
    installed = []
    threshold = gc.get_threshold()

    def install(hook):
        def callback(phase, info):
            if phase == "start":
                hook()
        installed.append(callback)
        gc.callbacks.append(callback)
        gc.set_threshold(1)

    yield install
    for callback in installed:
        gc.callbacks.remove(callback)
    gc.set_threshold(*threshold)


# Each call is repeated with collections falling at different allocations;
# the redefinition frees the storage a careless method would still read.

def test_subtable_rows_while_a_gc_callback_redefines_the_subtables(forked, gc_hook):
    current = []

    def redefine():
        # Twice, so that the second list takes the memory the first freed.
        current[0].define_subtables(0, 20)
        current[0].define_subtables(0, 30)

    def check():
        gc_hook(redefine)
        for i in range(60):
            table = TableSyntax(50, 1)
            table.define_subtables(0, 10)
            current[:] = [table]
            phase = [[] for _ in range(i % 4)]  # moves where the collections fall
            # The rows of the range read when the call began, whether or not
            # the callback had run by then: never a mixture of the two.
            assert [r.index for r in table.subtables()[1].rows()] in (
                list(range(10, 50)), list(range(30, 50)))

    forked(check)


def test_subrow_cells_while_a_gc_callback_redefines_the_subrows(forked, gc_hook):
    current = []

    def redefine():
        current[0].define_subrow(0, 1, 2)  # the row's list outgrows its storage

    def check():
        gc_hook(redefine)
        for i in range(60):
            table = TableSyntax(1, 60)
            table.define_subrow(0, 5, 55)
            current[:] = [table]
            phase = [[] for _ in range(i % 4)]  # moves where the collections fall
            assert [c.col for c in table.row(0).subrows()[0].cells()] == list(range(5, 56))

    forked(check)


def test_parse_csv_while_a_gc_callback_drops_the_rows_built_so_far(isolated):
    # The strs of recurring fields are shared through a cache; if it held
    # them without a reference, dropping the rows built so far would leave it
    # pointing at freed strs.
    out = isolated("""
        import gc, pyvorlan

        def drop_rows(phase, info):
            if phase != "start":
                return
            for obj in gc.get_objects():
                if type(obj) is list and obj and type(obj[0]) is list and obj[0][:1] == ["MARK"]:
                    obj.clear()

        gc.callbacks.append(drop_rows)
        gc.set_threshold(1)
        text = "MARK,x\\n" + "north,ha,12\\n" * 20000
        rows = pyvorlan.parse_csv(text)
        gc.callbacks.clear()
        assert all(r == ["north", "ha", "12"] for r in rows[1:]), rows[-1]
        print("ok", len(rows) <= 20001)
    """)
    assert out.split() == ["ok", "True"]


# ---- sizes beyond memory ----

LIMITED = """
    import resource
    # Low enough that a table built cell by cell would fail at once, instead
    # of growing until the machine runs out of memory.
    limit = 4 * 2**30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    import pyvorlan
"""


@plain_heap
def test_tables_beyond_memory_are_refused_before_anything_is_allocated(isolated):
    out = isolated(LIMITED + """
    def attempt(make):
        try:
            make()
        except MemoryError as error:
            print(error)

    attempt(lambda: pyvorlan.TableSyntax(100000, 100000))
    attempt(lambda: pyvorlan.TableSyntax(2**31, 1))
    attempt(lambda: pyvorlan.TableSyntax(2**30, 4))
    attempt(lambda: pyvorlan.TableSyntax.from_rows([[""] * 100000] + [["x"]] * 99999))
    ragged = "," * 99999 + "\\n" + "x\\n" * 99999
    attempt(lambda: pyvorlan.TableSyntax.from_csv_text(ragged))
    import os, tempfile
    path = os.path.join(tempfile.mkdtemp(), "ragged.csv")
    with open(path, "w") as f:
        f.write(ragged)
    attempt(lambda: pyvorlan.TableSyntax.from_csv(path))
    rows = pyvorlan.parse_csv(ragged)  # rows keep their own lengths
    print(len(rows), len(rows[0]), len(rows[1]))
    """)
    assert out.splitlines() == [
        "table of 100000x100000 cells needs 240.0 GB",
        "table of 2147483648x1 cells needs 85.9 GB",
        "table of 1073741824x4 cells needs 120.3 GB",
        *["table of 100000x100000 cells needs 240.0 GB"] * 3,
        "100000 100000 1",
    ]


@plain_heap
def test_an_allocation_failure_while_building_a_repr_is_a_memory_error(isolated):
    out = isolated("""
        import resource, pyvorlan
        table = pyvorlan.TableSyntax(1, 1)
        table.cell(0, 0).text = "x" * 2**28
        with open("/proc/self/status") as f:
            size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize"))
        # Room for Python's own needs, not for another copy of the text.
        resource.setrlimit(resource.RLIMIT_AS, (size + 2**27, size + 2**27))
        try:
            repr(table.cell(0, 0))
        except MemoryError:
            print("MemoryError")
    """)
    assert out.strip() == "MemoryError"


# ---- files ----

@plain_heap
def test_reading_a_device_without_end_stops_at_the_memory_bound(isolated):
    out = isolated(LIMITED + """
    try:
        pyvorlan.TableSyntax.from_csv("/dev/zero")
    except MemoryError as error:
        print(error)
    """)
    assert out.strip() == (
        "cannot read /dev/zero: more than 2.1 GB, too large to fit in memory")


def test_from_csv_reads_a_pipe_fed_by_another_python_thread(isolated):
    # The lock is released while the file is opened and read, or the thread
    # feeding the pipe could never run (and this would wait forever).
    out = isolated("""
        import os, tempfile, threading, pyvorlan
        fifo = os.path.join(tempfile.mkdtemp(), "feed.csv")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "w") as f:
                for i in range(1000):
                    f.write(f"{i},x\\n")

        writer = threading.Thread(target=feed)
        writer.start()
        table = pyvorlan.TableSyntax.from_csv(fifo)
        writer.join()
        print(table.num_rows, table.num_cols, table.cell(999, 0).text)
    """, timeout=60)
    assert out.split() == ["1000", "2", "999"]


@pytest.mark.parametrize("transformation", [
    DelimitedFieldSplit(";"),
    FieldSplitting("a", ";"),
])
def test_a_split_that_would_widen_every_record_beyond_memory_is_refused(transformation):
    # One value of four million parts widens all two million records.
    records = [{"a": ";" * 4_000_000}] + [{"a": "x"}] * 1_999_999
    rs = Recordset(Schema(["a"]), records)
    with pytest.raises(MemoryError) as info:
        transformation.apply(rs)
    assert str(info.value) == (
        "recordset of 2000000 records of 4000001 attributes needs 64000.0 GB")


@plain_heap
def test_a_merged_range_beyond_memory_is_refused(isolated):
    # A workbook can declare one merged range over a whole big sheet: every
    # covered cell would get a style record of its own.
    out = isolated("""
        import resource
        limit = 2 * 2**30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        import pyvorlan
        table = pyvorlan.TableSyntax(40000, 1000)
        try:
            pyvorlan._core._merge_cells(table, 0, 0, 39999, 999)
        except MemoryError as error:
            print(error)
        print(table.cell(0, 0).merged)
    """)
    assert out.splitlines() == ["merged range of 40000x1000 cells needs 3.2 GB", "False"]
