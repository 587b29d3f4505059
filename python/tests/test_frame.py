"""frame(): the fields of many documents as a pandas DataFrame, the
columns of `dedo json --format csv --fields ...`; an ImportError that says
what is missing where pandas is not installed."""

import csv
import io
import subprocess
import sys

import pytest

import dedofields


def expected_rows(paths, keywords):
    rows = []
    for p in paths:
        doc = dedofields.read(p)
        rows.append([str(p), *(" ; ".join(doc.get_all(k)) if doc.get_all(k) else None for k in keywords)])
    return rows


def test_a_row_per_document_and_a_column_per_keyword(corpus):
    pytest.importorskip("pandas")
    paths = corpus[:60]
    table = dedofields.frame(paths, fields=["MAIL_SUBJECT", "MAIL_TO"], jobs=3)
    assert list(table.columns) == ["file", "MAIL_SUBJECT", "MAIL_TO"]
    assert table.values.tolist() == expected_rows(paths, ["MAIL_SUBJECT", "MAIL_TO"])
    # "all": every keyword met, in the field table's order.
    met = {f.keyword for p in paths for f in dedofields.read(p).fields if f.keyword}
    keywords = [r.keyword for r in dedofields.field_table() if r.keyword in met]
    table = dedofields.frame(paths, fields="all")
    assert list(table.columns) == ["file", *keywords]
    assert table.values.tolist() == expected_rows(paths, keywords)
    assert list(dedofields.frame(paths, fields="MAIL_TO,MAIL_CC").columns) == ["file", "MAIL_TO", "MAIL_CC"]


@pytest.mark.parametrize("fields, error", [(["MAIL_NOPE"], ValueError), ([], ValueError), ([3], TypeError)])
def test_fields_that_name_no_keyword_are_refused(fields, error):
    pytest.importorskip("pandas")
    with pytest.raises(error):
        dedofields.frame([b"<p>x</p>"], fields=fields)


@pytest.mark.parametrize("fields", ["MAIL_FROM,MAIL_SUBJECT", "all"])
def test_the_same_table_as_the_tools_csv(corpus, dedo_tool, fields):
    pytest.importorskip("pandas")
    paths = [str(p) for p in corpus[:40]]
    done = subprocess.run([dedo_tool, "json", "-q", "--format", "csv", "--fields", fields, *paths],
                          capture_output=True, timeout=60)
    if done.returncode == 2:
        pytest.skip("this dedo has no --format csv")
    rows = list(csv.reader(io.StringIO(done.stdout.decode())))
    table = dedofields.frame(paths, fields=fields)
    assert rows[0] == list(table.columns)
    assert rows[1:] == [["" if v is None else v for v in row] for row in table.values.tolist()]


def test_without_pandas_the_error_says_so():
    code = ("import sys; sys.modules['pandas'] = None\n"
            "import dedofields\n"
            "try:\n    dedofields.frame([b'x'], fields='all')\n"
            "except ImportError as e:\n    print(e)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert "needs pandas" in done.stdout, done.stderr
