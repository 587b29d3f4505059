"""Type-checked by mypy in the test command (not run by pytest): the
package's public API as a user's typed code sees it."""

import pathlib
from typing import Dict, List, Optional, Tuple

import dedofields


def subjects(paths: List[pathlib.Path]) -> Dict[str, Optional[str]]:
    out: Dict[str, Optional[str]] = {}
    for doc in dedofields.read_many(paths, jobs=2, no_text=True):
        out[doc.path or ""] = doc.get("MAIL_SUBJECT")
    return out


def fields_of(data: bytes) -> List[Tuple[Optional[str], str]]:
    doc: dedofields.Document = dedofields.read(data, max_field_chars=100)
    record: Dict[str, object] = doc.to_dict()
    assert "fields" in record
    return [(f.keyword, f.text) for f in doc.fields]


def chunks(path: str) -> int:
    count = 0
    with dedofields.Filter(path, policy="every") as f:
        while True:
            chunk: dedofields.Chunk = f.read_chunk()
            count += sum(1 for e in chunk.events if isinstance(e, dedofields.Chars))
            saved: bytes = f.save()
            f.restore(saved)
            if chunk.result != 1:
                return count


def streamed(path: str) -> Tuple[List[dedofields.Field], int, Optional[Dict[str, int]]]:
    fields: List[dedofields.Field] = []
    body = 0
    with dedofields.stream(path, no_text=False) as s:
        for item in s:
            if isinstance(item, dedofields.Field):
                fields.append(item)
            else:
                body += len(item)
    return fields, body, s.counts


def walked(root: str) -> List[str]:
    return [d.path or "" for d in dedofields.read_many([root], recursive=True, include="*.dedo", follow=True)]


rows: Tuple[dedofields.FieldRow, ...] = dedofields.field_table()
version: str = dedofields.__version__
