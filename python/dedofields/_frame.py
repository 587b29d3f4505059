"""frame(): the fields of many documents as a table (a pandas DataFrame),
with the columns of `dedo json --format csv --fields ...`."""

from typing import Any, Dict, Iterable, List, Optional, Set, Union

from . import _sources
from ._fields import field_table
from ._reading import read_many

# Several fields of one keyword in one document, in one cell.
JOIN = " ; "


def _keywords(fields: Union[str, Iterable[str]]) -> Optional[List[str]]:
    """The keywords asked for, in the order given; None for "all"."""
    if isinstance(fields, str):
        if fields == "all":
            return None
        fields = [f for f in fields.split(",") if f]
    wanted = list(fields)
    known = {row.keyword for row in field_table()}
    for keyword in wanted:
        if not isinstance(keyword, str):
            raise TypeError(f"fields must be keywords (str), not {type(keyword).__name__}")
        if keyword not in known:
            raise ValueError(f"not a keyword of the field table: {keyword!r}")
    if not wanted:
        raise ValueError('fields names no keyword; give some, or "all"')
    return list(dict.fromkeys(wanted))


def frame(
    sources: "Iterable[_sources.Source]",
    fields: Union[str, Iterable[str]] = "all",
    **options: Any,
) -> Any:
    """A pandas DataFrame of the fields of ``sources`` (what read_many()
    takes, with its keywords: ``jobs``, ``recursive``, ``errors``, the
    limits...; the text is not kept): one row per document, in input
    order; the column ``file`` first (the path; None for bytes and file
    objects), then one column per keyword of ``fields`` (a list of
    keywords, one str of them joined by commas, or "all", the default, for
    every keyword met, in the field table's order).  A cell holds the texts of that
    keyword's fields in the document joined by " ; ", None where it has
    none.  The same columns as `dedo json --format csv --fields ...`.

    Needs pandas (Debian's python3-pandas), which the package does not
    depend on: ImportError without it."""
    try:
        import pandas  # type: ignore[import]
    except ImportError as e:
        raise ImportError("dedofields.frame() needs pandas (Debian's python3-pandas)") from e
    wanted = _keywords(fields)
    chosen = set(wanted) if wanted is not None else None
    met: Set[str] = set()
    rows: List[List[Any]] = []
    cells: List[Dict[str, str]] = []
    options["no_text"] = True
    for doc in read_many(sources, **options):
        texts: Dict[str, List[str]] = {}
        for f in doc.fields:
            if f.keyword is not None and (chosen is None or f.keyword in chosen):
                texts.setdefault(f.keyword, []).append(f.text)
        met.update(texts)
        rows.append([doc.path])
        cells.append({k: JOIN.join(v) for k, v in texts.items()})
    columns = wanted if wanted is not None else [r.keyword for r in field_table() if r.keyword in met]
    for row, cell in zip(rows, cells):
        row.extend(cell.get(k) for k in columns)
    return pandas.DataFrame(rows, columns=["file", *columns])
