"""Every bundled example file, read through the pattern that the demo builds
for it, gives exactly these records, so the demo cannot rot unnoticed. The
patterns are imported from examples/demo.py itself, not copied."""

import importlib.util
import pathlib

import pytest

from pyvorlan import AtpToOpnSerializer, compile as compile_opn

ROOT = pathlib.Path(__file__).resolve().parent.parent


def load_demo():
    spec = importlib.util.spec_from_file_location("pyvorlan_demo",
                                                  ROOT / "examples" / "demo.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


demo = load_demo()

EXPECTED = {
    "price_list_units.csv": (
        ["Product", "Pack", "Pack unit", "Price", "Currency"],
        [["Apples", "12", "kg", "18.40", "EUR"],
         ["Pears", "8", "kg", "14.00", "EUR"],
         ["Potatoes", "25", "kg", "11.25", "EUR"],
         ["Honey", "0.5", "kg", "6.90", "EUR"],
         ["Apple juice", "6", "l", "9.60", "EUR"]]),
    "sensor_name_value_pairs.csv": (
        ["Sensor", "Temperature", "Humidity"],
        [["T-101", "21.4", "38"],
         ["T-102", "19.8", "41"],
         ["T-205", "24.1", None],
         ["G-310", "16.0", "77"]]),
    "weather_header.csv": (
        ["Date", "Station", "Max temp", "Min temp", "Rain (mm)"],
        [["2025-06-01", "Hillside", "24.1", "12.3", "0"],
         ["2025-06-01", "Riverbank", "25.6", "13.9", None],
         ["2025-06-02", "Hillside", "21.8", "11.0", "4.2"],
         ["2025-06-02", "Riverbank", "22.5", None, "3.8"]]),
    "field_records_two_rows.csv": (
        ["Crop", "Field", "Sown", "Area (ha)", "Harvested"],
        [["Wheat", "North 3", "2024-10-12", "14.5", "2025-07-28"],
         ["Barley", "South 1", "2025-03-02", "9.0", "2025-07-15"],
         ["Rapeseed", "Hill 2", "2024-08-25", "6.2", "2025-07-02"]]),
    "harvest_blocks.csv": (
        ["Region", "Crop", "Area (ha)", "Yield (t/ha)", "Notes"],
        [["North", "Wheat", "120", "7,4", "irrigated"],
         ["North", "Barley", "85", "6,1", None],
         ["South", "Wheat", "210", "5,9", 'late frost; "partial" loss'],
         ["South", "Maize", "64", "9,2", None]]),
}


def test_every_example_file_has_a_pattern_and_expected_records():
    files = {path.name for path in (ROOT / "examples").glob("*.csv")}
    assert {name for name, _, _ in demo.EXAMPLES} == files == set(EXPECTED)


@pytest.mark.parametrize("name, make_pattern, transformations", demo.EXAMPLES,
                         ids=[name for name, _, _ in demo.EXAMPLES])
def test_example_gives_its_records(name, make_pattern, transformations):
    recordset, diagnostics = demo.extract(demo.HERE / name, make_pattern(), transformations)
    attributes, rows = EXPECTED[name]
    assert recordset.schema.attributes == attributes
    assert [[record.get(i) for i in range(len(attributes))] for record in recordset.records] == rows
    assert [str(d) for d in diagnostics] == []


def test_demo_prints_records_as_csv(capsys):
    demo.main()
    printed = capsys.readouterr().out
    for name, _, _ in demo.EXAMPLES:
        assert f"== {name}: " in printed
    # Missing values are empty fields; texts with a comma or a quote are quoted.
    assert 'South,Wheat,210,"5,9","late frost; ""partial"" loss"\n' in printed
    assert "North,Barley,85,\"6,1\",\n" in printed
    assert "T-205,24.1,\n" in printed


@pytest.mark.parametrize("name, make_pattern, transformations", demo.EXAMPLES,
                         ids=[name for name, _, _ in demo.EXAMPLES])
def test_example_opn_file_is_the_demo_pattern(name, make_pattern, transformations):
    # The command line reads the patterns from these files: they must say
    # exactly what the class-built patterns say.
    text = (demo.HERE / name).with_suffix(".opn").read_text(encoding="utf-8")
    assert (AtpToOpnSerializer.serialize(compile_opn(text))
            == AtpToOpnSerializer.serialize(make_pattern()))
