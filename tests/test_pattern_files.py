"""Patterns saved to and loaded from OPN files: the text as the serializer
writes it, UTF-8 with a final newline; errors name the file."""

import pathlib

import pytest

from pyvorlan import (AtomicContentSpec as A, AtpToOpnSerializer, Bindings, CellPattern,
                      CellPredicate, OpnCompileError, RowPattern, SubtablePattern, TablePattern,
                      compile, load_opn, save_opn)


@pytest.mark.parametrize("opn", [
    "[ [ ATTR ]+ ] [ [ VAL : AV->AVP ]+ ]*",
    # A line break inside a quoted literal, and text beyond ASCII.
    '[ [ "a\r\nb"? VAL #\'größe\' ] ]',
])
@pytest.mark.parametrize("as_path", [str, pathlib.Path])
def test_saved_pattern_loads_back_equal(tmp_path, opn, as_path):
    pattern = compile(opn)
    path = tmp_path / "p.opn"
    save_opn(pattern, as_path(path))
    assert path.read_bytes() == (AtpToOpnSerializer.serialize(pattern) + "\n").encode()
    assert load_opn(as_path(path)) == pattern


def test_names_bound_through_bindings_load_with_the_same_bindings(tmp_path):
    def header(cell):
        return cell.row == 0
    bindings = Bindings.of().cell("header", header)
    path = tmp_path / "p.opn"
    save_opn(compile("[ [ EXT('header')? ATTR ] ]", bindings), path)
    assert load_opn(path, bindings) == compile("[ [ EXT('header')? ATTR ] ]", bindings)
    with pytest.raises(OpnCompileError) as info:
        load_opn(path)
    assert str(info.value) == f"{path}: OPN compile error at 1:4: Unbound EXT cell predicate: 'header'"
    assert (info.value.line, info.value.col) == (1, 4)


@pytest.mark.parametrize("text, message, line, col", [
    ("[ [ VAL ] ] %", "OPN compile error at 1:12: token recognition error at: '%'", 1, 12),
    ("[ [ VAL : LT->REC(1) ] [ VAL : LT->REC(2) ] ]\n",
     "OPN compile error: Conflicting REC(n) anchor positions: [1, 2]", None, None),
])
def test_compile_error_names_the_file_and_keeps_its_position(tmp_path, text, message, line, col):
    path = tmp_path / "bad.opn"
    path.write_text(text, encoding="utf-8")
    with pytest.raises(OpnCompileError) as info:
        load_opn(path)
    assert info.value.args == (f"{path}: {message}",)
    assert (info.value.line, info.value.col) == (line, col)


def test_file_that_is_not_utf8_names_the_file(tmp_path):
    path = tmp_path / "latin1.opn"
    path.write_bytes("[ [ ~\"Größe\"? VAL ] ]".encode("latin-1"))
    with pytest.raises(UnicodeDecodeError) as info:
        load_opn(path)
    assert str(info.value) == (f"'utf-8' codec can't decode byte 0xf6 in position 8: "
                               f"invalid start byte (in {path})")


def test_missing_file_raises_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        load_opn(tmp_path / "none.opn")
    assert info.value.filename == str(tmp_path / "none.opn")


def test_pattern_without_opn_text_leaves_no_file(tmp_path):
    custom = CellPredicate.custom("my check", lambda cell: True)
    pattern = TablePattern.of(SubtablePattern.of(RowPattern.of(CellPattern.of(custom, A.val()))))
    path = tmp_path / "p.opn"
    with pytest.raises(RuntimeError, match="^Custom CellPredicate has no OPN analog: my check$"):
        save_opn(pattern, path)
    assert not path.exists()
