"""The core takes its heap memory from mimalloc: building a large table must
grow mimalloc's committed memory by about the table's size."""

import ctypes
import ctypes.util

import pytest

import pyvorlan
from conftest import plain_heap

pytestmark = plain_heap


def _mimalloc():
    # The extension links the shared mimalloc; loading it again by name
    # returns the same library, with the same statistics.
    try:
        return ctypes.CDLL("libmimalloc.so.2")
    except OSError:
        name = ctypes.util.find_library("mimalloc")
        if name is None:
            pytest.skip("mimalloc's shared library cannot be found by name")
        return ctypes.CDLL(name)


class _Area(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("blocks", "reserved", "committed", "used", "block_size", "full_block_size")]


_VISITOR = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.POINTER(_Area),
                            ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p)


def _bytes_in_use(mi):
    """Bytes in live blocks of this thread's default mimalloc heap, the heap
    the core allocates from when called on this thread."""
    mi.mi_heap_get_default.restype = ctypes.c_void_p
    total = 0

    def visit(heap, area, block, size, arg):
        nonlocal total
        if not block:  # called once per area when blocks are not visited
            total += area.contents.used * area.contents.block_size
        return True

    visitor = _VISITOR(visit)
    mi.mi_heap_visit_blocks(ctypes.c_void_p(mi.mi_heap_get_default()), False, visitor, None)
    return total


def test_table_memory_comes_from_mimalloc():
    mi = _mimalloc()
    # Texts of 20 characters: too long to live inside their cells, so each
    # is an allocation of its own besides the table's block of cells.
    rows = [[f"{r:05d}-{c:03d}-long-text" for c in range(100)] for r in range(2_000)]
    before = _bytes_in_use(mi)
    table = pyvorlan.TableSyntax.from_rows(rows)
    grown = _bytes_in_use(mi) - before
    # 200,000 cells of 24 bytes and 200,000 texts of at least 28 bytes, all
    # in mimalloc's heap.
    assert grown >= 200_000 * (24 + 28), grown
    assert table.cell(1_999, 99).text == "01999-099-long-text"
    del table
    assert _bytes_in_use(mi) - before < grown // 10  # and goes back when the table dies


def test_a_table_above_a_gibibyte_is_freed_by_the_allocator_that_made_it(isolated):
    # 48M cells of 24 bytes: a block larger than mimalloc's region lookup
    # covers, which once sent the block to the C library's free() and
    # aborted the interpreter.
    out = isolated("""
        import pyvorlan
        table = pyvorlan.TableSyntax(16_000_000, 3)
        table.cell(15_999_999, 2).text = "last"
        print(table.cell(15_999_999, 2).text)
        del table
        print("freed")
    """)
    assert out.split() == ["last", "freed"]
