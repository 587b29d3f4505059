"""The package's own facts: version, information answers, field table."""

import re

import dedofields
from dedofields import FieldBegin


def test_version_and_information():
    assert re.fullmatch(r"\d+\.\d+\.\d+", dedofields.__version__)
    info = dedofields.info()
    assert info["format"] == "dEDO Fields File"
    assert info["version"] == dedofields.__version__
    answers = info["answers"]
    assert sorted(answers) == list(range(1, 14))
    assert answers[1] == 16 and answers[7] == 1301
    assert re.fullmatch(r"[A-Z][a-z]{2} [ \d]\d \d{4}", answers[8])
    assert re.fullmatch(r"\d\d:\d\d:\d\d", answers[9])


def test_every_row_of_the_field_table_is_what_the_filter_reports():
    rows = dedofields.field_table()
    assert len(rows) == 82 and len({r.keyword for r in rows}) == 82
    assert rows[0] == ("MAIL_TO", 0x1366A, 0x1366A)
    for row in rows:
        doc = f'<begin_tag type="{row.keyword}"/>v<end_tag/>'.encode()
        with dedofields.Filter(doc) as f:
            begin = f.read_chunk().events[0]
        assert begin == FieldBegin(0, row.first_id, row.second_id, row.keyword)
