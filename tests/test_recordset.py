"""Schema, Record and Recordset: construction rules, lookups, reprs, the CSV
writer and the pandas export."""

import gc
import inspect
import pathlib
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import csv_texts, names_and_records
from pyvorlan import Record, Recordset, Schema


@pytest.fixture
def rs():
    # Record 0: a=1, b missing; record 1: both missing; "x" is not an attribute.
    return Recordset(Schema(["a", "b"]), [{"a": "1", "x": "9"}, {"b": None}])


def make(names, *rows):
    """A recordset from positional rows (None: missing)."""
    return Recordset(Schema(names), [dict(zip(names, row)) for row in rows])


# ---- Schema ----

class TestSchema:
    def test_attributes_size_and_len(self):
        s = Schema(("id", "name"))
        assert s.attributes == ["id", "name"]
        assert s.size() == len(s) == 2

    def test_attributes_is_a_new_list(self):
        s = Schema(["a"])
        s.attributes.append("b")
        assert s.attributes == ["a"]

    @pytest.mark.parametrize("name, index", [("a", 0), ("b", 1), ("c", -1), ("", -1), ("A", -1)])
    def test_index_of_and_contains(self, name, index):
        s = Schema(["a", "b"])
        assert s.index_of(name) == index
        assert s.contains(name) is (index >= 0)
        assert (name in s) is (index >= 0)

    def test_repeated_name(self):
        with pytest.raises(RuntimeError) as info:
            Schema(["a", "b", "a"])
        assert info.value.args == ("Duplicate attribute: a",)

    def test_empty_schema(self):
        s = Schema([])
        assert (len(s), s.attributes, repr(s)) == (0, [], "Schema[]")

    @pytest.mark.parametrize("call, exc, text", [
        (lambda: Schema("ab"), TypeError, "Can't extract `str` to `Vec`"),
        (lambda: Schema(["a", 1]), TypeError, "'attributes'"),
        (lambda: Schema(5), TypeError, "'attributes'"),
        (lambda: Schema(), TypeError, "missing required argument 'attributes'"),
        (lambda: Schema(["a"]).index_of(1), TypeError, "'attribute'"),
        (lambda: Schema(["a"]).contains(None), TypeError, "'attribute'"),
        (lambda: 1 in Schema(["a"]), TypeError, "'attribute'"),
    ])
    def test_argument_types(self, call, exc, text):
        with pytest.raises(exc) as info:
            call()
        assert text in str(info.value)

    @pytest.mark.parametrize("a, b, equal", [
        (["a", "b"], ["a", "b"], True),
        (["a", "b"], ["b", "a"], False),
        (["a"], ["a", "b"], False),
        ([], [], True),
    ])
    def test_value_equality(self, a, b, equal):
        assert (Schema(a) == Schema(b)) is equal
        assert (Schema(a) != Schema(b)) is not equal

    def test_not_equal_to_other_types_and_unordered(self):
        s = Schema(["a"])
        assert s != ["a"]
        assert not (s == ("a",))
        with pytest.raises(TypeError):
            s < Schema(["b"])  # noqa: B015

    def test_unhashable(self):
        with pytest.raises(TypeError):
            hash(Schema(["a"]))

    @pytest.mark.parametrize("names, text", [
        (["id", "name"], 'Schema["id", "name"]'),
        (['say "hi"'], r'Schema["say \"hi\""]'),
        (["back\\slash"], r'Schema["back\\slash"]'),
        (["l\nf", "c\rr", "t\tb"], r'Schema["l\nf", "c\rr", "t\tb"]'),
        (["nul\x00", "del\x7f", "zw\u200b"], r'Schema["nul\u{0}", "del\u{7f}", "zw\u{200b}"]'),
        (["é ü", "a, b", "'q'"], "Schema[\"é ü\", \"a, b\", \"'q'\"]"),
    ])
    def test_repr_escapes_names(self, names, text):
        assert repr(Schema(names)) == text

    def test_text_signature(self):
        assert Schema.__text_signature__ == "(attributes)"
        assert str(inspect.signature(Schema(["a"]).index_of)) == "(attribute)"
        assert str(inspect.signature(Schema(["a"]).contains)) == "(attribute)"
        assert str(inspect.signature(Schema(["a"]).size)) == "()"


# ---- Recordset ----

class TestRecordset:
    def test_records_from_dictionaries(self, rs):
        assert rs.size() == len(rs) == 2
        assert [r.values() for r in rs.records] == [
            {"a": "1", "b": None},
            {"a": None, "b": None},
        ]

    def test_schema_getter_is_an_equal_new_object(self, rs):
        assert rs.schema == Schema(["a", "b"])
        assert rs.schema is not rs.schema

    def test_accepts_any_sequence_of_dicts(self):
        assert len(Recordset(Schema(["a"]), ({"a": "x"}, {}))) == 2
        assert len(Recordset(Schema(["a"]), [])) == 0

    def test_empty_text_is_present(self):
        assert make(["a"], [""])[0].get("a") == ""

    @pytest.mark.parametrize("index", [0, 1])
    def test_get_and_subscript(self, rs, index):
        assert rs.get(index).values() == rs[index].values() == rs.records[index].values()

    @pytest.mark.parametrize("index", [2, 7])
    def test_index_past_the_end(self, rs, index):
        for lookup in (rs.get, rs.__getitem__):
            with pytest.raises(IndexError) as info:
                lookup(index)
            assert info.value.args == (index,)
            assert type(info.value.args[0]) is int

    @pytest.mark.parametrize("index, exc", [(-1, OverflowError), (2**64, OverflowError),
                                            ("0", TypeError), (0.0, TypeError)])
    def test_bad_index(self, rs, index, exc):
        with pytest.raises(exc, match="'index'"):
            rs[index]
        with pytest.raises(exc, match="'index'"):
            rs.get(index)

    def test_iterates_over_records(self, rs):
        assert [repr(r) for r in rs] == ["Record{a=1, b=None}", "Record{a=None, b=None}"]

    @pytest.mark.parametrize("args, text", [
        ((["a"], []), "argument 'schema'"),
        ((Schema(["a"]), "ab"), "Can't extract `str` to `Vec`"),
        ((Schema(["a"]), 5), "argument 'records'"),
        ((Schema(["a"]), {"a": "1"}), "argument 'records'"),
        ((Schema(["a"]), [["a", "1"]]), "argument 'records'"),
        ((Schema(["a"]), [{1: "1"}]), "argument 'records'"),
        ((Schema(["a"]), [{"a": 1}]), "argument 'records'"),
        ((Schema(["a"]), [{"other": b"x"}]), "argument 'records'"),
    ])
    def test_constructor_type_errors(self, args, text):
        with pytest.raises(TypeError) as info:
            Recordset(*args)
        assert text in str(info.value)

    @pytest.mark.parametrize("rows, text", [
        ([], 'Recordset[schema=Schema["a"], records=[\n]]'),
        ([{"a": 'x "y"'}, {}],
         'Recordset[schema=Schema["a"], records=[\n  Record{a=x "y"}\n  Record{a=None}\n]]'),
    ])
    def test_repr(self, rows, text):
        assert repr(Recordset(Schema(["a"]), rows)) == text

    def test_text_signatures(self, rs):
        assert Recordset.__text_signature__ == "(schema, records)"
        assert str(inspect.signature(rs.get)) == "(index)"
        assert str(inspect.signature(rs.size)) == "()"
        assert str(inspect.signature(rs.to_csv)) == (
            "(path=None, *, sep=',', missing='', quote_all=False, newline='\\r\\n')")
        assert str(inspect.signature(rs.to_pandas)) == "()"

    def test_compares_by_identity(self, rs):
        assert rs == rs
        assert rs != make(["a", "b"], ["1", None], [None, None])
        assert hash(rs) == hash(rs)


# ---- Record ----

class TestRecord:
    @pytest.mark.parametrize("key, value", [(0, "1"), (1, None), ("a", "1"), ("b", None),
                                            (True, None)])
    def test_get_and_subscript(self, rs, key, value):
        assert rs[0].get(key) == rs[0][key] == value

    def test_unknown_name(self, rs):
        assert rs[0].get("zz") is None
        with pytest.raises(KeyError) as info:
            rs[0]["zz"]
        assert info.value.args == ("zz",)

    @pytest.mark.parametrize("position", [2, 5])
    def test_position_past_the_width(self, rs, position):
        for lookup in (rs[0].get, rs[0].__getitem__):
            with pytest.raises(IndexError) as info:
                lookup(position)
            assert info.value.args == (position,)
            assert type(info.value.args[0]) is int

    @pytest.mark.parametrize("key, exc", [(-1, OverflowError), (1.0, TypeError),
                                          (None, TypeError), (b"a", TypeError)])
    def test_bad_key(self, rs, key, exc):
        with pytest.raises(exc, match="'key'"):
            rs[0].get(key)
        with pytest.raises(exc, match="'key'"):
            rs[0][key]

    def test_values_in_schema_order(self):
        rec = make(["z", "a", "m"], ["1", None, "3"])[0]
        assert list(rec.values().items()) == [("z", "1"), ("a", None), ("m", "3")]

    def test_schema(self, rs):
        assert rs[1].schema == Schema(["a", "b"])

    @pytest.mark.parametrize("row, text", [
        (["7", None], "Record{id=7, name=None}"),
        (["", 'a, "b"\n'], 'Record{id=, name=a, "b"\n}'),
    ])
    def test_repr_is_unescaped(self, row, text):
        assert repr(make(["id", "name"], row)[0]) == text

    def test_repr_without_attributes(self):
        assert repr(Recordset(Schema([]), [{}])[0]) == "Record{}"

    def test_keeps_recordset_alive(self):
        rec = make(["a"], ["kept"])[0]
        gc.collect()
        assert rec.values() == {"a": "kept"}

    def test_has_no_constructor(self):
        with pytest.raises(TypeError) as info:
            Record()
        assert str(info.value) == "No constructor defined for Record"

    def test_text_signatures(self, rs):
        assert str(inspect.signature(rs[0].get)) == "(key)"
        assert str(inspect.signature(rs[0].values)) == "()"


@pytest.mark.parametrize("get, name", [
    (lambda rs: Schema(["a"]), "attributes"),
    (lambda rs: rs, "schema"),
    (lambda rs: rs, "records"),
    (lambda rs: rs[0], "schema"),
])
def test_properties_are_read_only(rs, get, name):
    with pytest.raises(AttributeError):
        setattr(get(rs), name, None)


# ---- CSV export ----

TO_CSV_DOC = (
    "CSV export (RFC 4180 quoting). Returns the CSV text when `path` is\n"
    "None, otherwise writes it to `path` (UTF-8) and returns None.\n"
    "Missing values are rendered as `missing` (default: empty field).\n"
    "`quote_all` double-quotes every field (the vorlan-runner format);\n"
    "`newline` is the line terminator (default CRLF, as `csv.writer`).")


class TestToCsv:
    def test_default(self, rs):
        assert rs.to_csv() == "a,b\r\n1,\r\n,\r\n"

    @pytest.mark.parametrize("value, kwargs, field", [
        ("a,b", {}, '"a,b"'),
        ('x"y', {}, '"x""y"'),
        ('"', {}, '""""'),
        ("l\nf", {}, '"l\nf"'),
        ("c\rr", {}, '"c\rr"'),
        (" sp ", {}, " sp "),
        ("", {}, '""'),  # alone on its line: an empty line would be skipped
        ("a,b", {"sep": ";"}, "a,b"),
        ("a;b", {"sep": ";"}, '"a;b"'),
        ("a::b", {"sep": "::"}, '"a::b"'),
        ("a:b", {"sep": "::"}, "a:b"),
        ("plain", {"sep": ""}, '"plain"'),
        ("plain", {"quote_all": True}, '"plain"'),
        ("", {"quote_all": True}, '""'),
    ])
    def test_field_encoding(self, value, kwargs, field):
        text = make(["v"], [value]).to_csv(**kwargs)
        header = '"v"' if kwargs.get("quote_all") or kwargs.get("sep") == "" else "v"
        assert text == f"{header}\r\n{field}\r\n"

    @pytest.mark.parametrize("kwargs, text", [
        ({"quote_all": True, "missing": ""}, '"a","b"\r\n"1",""\r\n"",""\r\n'),
        ({"newline": "\n"}, "a,b\n1,\n,\n"),
        ({"newline": ""}, "a,b1,,"),
        ({"missing": "NA"}, "a,b\r\n1,NA\r\nNA,NA\r\n"),
        ({"missing": "-,-"}, 'a,b\r\n1,"-,-"\r\n"-,-","-,-"\r\n'),
        ({"sep": "\t", "newline": "|"}, "a\tb|1\t|\t|"),
        ({"sep": ""}, '"a""b"\r\n"1"""\r\n""""\r\n'),
    ])
    def test_options(self, rs, kwargs, text):
        assert rs.to_csv(**kwargs) == text

    def test_header_only_and_no_attributes(self):
        assert Recordset(Schema(["a", "b"]), []).to_csv() == "a,b\r\n"
        assert Recordset(Schema([]), [{}, {}]).to_csv() == "\r\n\r\n\r\n"

    @pytest.mark.parametrize("as_path", [str, pathlib.Path])
    def test_writes_utf8_file(self, tmp_path, as_path):
        target = tmp_path / "out.csv"
        target.write_text("old content that is longer than the new one")
        data = make(["näme"], ["ü,€"])
        assert data.to_csv(as_path(target), newline="\n") is None
        assert target.read_bytes() == "näme\n\"ü,€\"\n".encode()

    def test_threads_write_one_recordset_at_once(self, tmp_path):
        data = make(["n", "text"], *[[str(i), "x,y" * (i % 50)] for i in range(3000)])
        expected = data.to_csv()
        paths = [tmp_path / f"{i}.csv" for i in range(6)]
        with ThreadPoolExecutor(3) as pool:
            assert list(pool.map(data.to_csv, paths)) == [None] * 6
        assert [p.read_bytes().decode() for p in paths] == [expected] * 6

    @pytest.mark.parametrize("where, error, errno, text", [
        ("missing/out.csv", FileNotFoundError, 2, "No such file or directory (os error 2)"),
        (".", IsADirectoryError, 21, "Is a directory (os error 21)"),
    ])
    def test_file_errors(self, tmp_path, rs, where, error, errno, text):
        target = str(tmp_path / where)
        with pytest.raises(error) as info:
            rs.to_csv(target)
        assert info.value.errno == errno
        assert info.value.filename == target
        assert info.value.strerror == f"cannot write {target}: {text}"

    @pytest.mark.parametrize("args, kwargs, text", [
        ((5,), {}, "'path'"),
        ((b"out.csv",), {}, "'path'"),
        ((), {"sep": None}, "'sep'"),
        ((), {"missing": 0}, "'missing'"),
        ((), {"quote_all": 1}, "'quote_all'"),
        ((), {"newline": b"\n"}, "'newline'"),
        ((None, ";"), {}, "takes 1 positional argument but 2 were given"),
    ])
    def test_argument_types(self, rs, args, kwargs, text):
        with pytest.raises(TypeError) as info:
            rs.to_csv(*args, **kwargs)
        assert text in str(info.value)

    def test_docstring(self):
        assert Recordset.to_csv.__doc__ == TO_CSV_DOC


def reference_csv(names, records, sep=",", missing="", quote_all=False, newline="\r\n"):
    """The writer's rules, field by field (`"" in text` holds for every text,
    so an empty separator quotes everything)."""
    def field(text):
        if quote_all or sep in text or any(c in text for c in '"\n\r'):
            return '"' + text.replace('"', '""') + '"'
        return text

    def line(values):
        # One empty field alone would be an empty line, which readers skip.
        return '""' if values == [""] else sep.join(map(field, values))
    lines = [names] + [[missing if v is None else v for v in r] for r in records]
    return "".join(line(values) + newline for values in lines)


@st.composite
def csv_cases(draw):
    names, records = draw(names_and_records())
    options = draw(st.fixed_dictionaries({}, optional={
        "sep": st.sampled_from([",", ";", "", "::", "ab", "\t", "é", '"']),
        "missing": csv_texts,
        "quote_all": st.booleans(),
        "newline": st.sampled_from(["\r\n", "\n", "", "|;|"]),
    }))
    return names, records, options


@given(csv_cases())
@settings(max_examples=300)
def test_to_csv_follows_the_field_rules(case):
    names, records, options = case
    rs = Recordset(Schema(names), [dict(zip(names, r)) for r in records])
    assert rs.to_csv(**options) == reference_csv(names, records, **options)


# ---- pandas ----

class TestToPandas:
    def test_data_frame(self, rs):
        pandas = pytest.importorskip("pandas")
        frame = rs.to_pandas()
        assert isinstance(frame, pandas.DataFrame)
        assert list(frame.columns) == ["a", "b"]
        # How pandas stores the missing values is its own business.
        assert frame.iloc[0, 0] == "1"
        assert frame.isna().values.tolist() == [[False, True], [True, True]]

    def test_import_error_propagates(self, rs, monkeypatch):
        monkeypatch.setitem(sys.modules, "pandas", None)
        with pytest.raises(ModuleNotFoundError):
            rs.to_pandas()

    def test_pandas_call_and_its_errors(self, rs, monkeypatch):
        calls = []

        class FakePandas:
            @staticmethod
            def DataFrame(rows, columns):
                calls.append((rows, columns))
                raise ValueError("from pandas")

        monkeypatch.setitem(sys.modules, "pandas", FakePandas)
        with pytest.raises(ValueError, match="^from pandas$"):
            rs.to_pandas()
        assert calls == [([["1", None], [None, None]], ["a", "b"])]

    def test_docstring(self):
        assert Recordset.to_pandas.__doc__ == (
            "Optional pandas integration (`pip install pyvorlan[pandas]`).")
