"""read_records(): an output folder's records as a dask DataFrame whose
columns have the same types in every partition, whatever its records are
(error records only, records without text)."""

import functools
import importlib
import os
from typing import Any, Dict, List, Tuple

import dedofields

from ._partition import output_index

# The pandas type of a member, from the type of its value in a record that
# has it: flags and counts stay nullable (null in error records), the rest
# are objects.
_DTYPES = {bool: "boolean", int: "Int64"}


@functools.lru_cache(maxsize=1)
def columns() -> Tuple[Tuple[str, str], ...]:
    """The record's members in record order, each with its pandas type:
    those of the fullest record a run writes (a read document of a named
    file whose name is no UTF-8), as the host writes it."""
    record = dedofields.read(b"")._with_facts(b"\xff", 0, 0).to_dict()
    return tuple((name, _DTYPES.get(type(value), "object")) for name, value in record.items())


def _typed(df: Any) -> Any:
    """The frame with every record member as a column of its type, in
    record order: one a partition lacks is all null."""
    df = df.reindex(columns=[name for name, _ in columns()])
    return df.astype(dict(columns()))


def _read_part(path: Any, **options: Any) -> Any:
    """One partition's records, typed; pandas reads them as they are
    (no type guessed, no dates made of members named like dates)."""
    pandas: Any = importlib.import_module("pandas")
    options.update(orient="records", lines=True, dtype=False, convert_dates=False)
    return _typed(pandas.read_json(path, **options))


def read_records(out_dir: "os.PathLike[str] | str", **read_json_options: Any) -> Any:
    """The records of ``out_dir`` (an ``extract`` output: its
    ``part-*.jsonl``, in partition order) as a ``dask.dataframe``, one row
    per record and one column per record member.  Each column has one type
    in every partition: ``text_cut``, ``body_cut`` and ``binary`` are
    pandas' nullable ``boolean`` (null in error records, and ``text_cut``
    and ``body_cut`` with ``no_text``), the counts of the top level
    (``schema_version``, ``size``, ``chunks``) ``Int64``, the others
    objects (``fields``, ``counts``, ``errors`` as lists and dicts).
    ``read_json_options`` go to ``dask.dataframe.read_json``."""
    dd: Any = importlib.import_module("dask.dataframe")
    pandas: Any = importlib.import_module("pandas")
    folder = os.fspath(out_dir)
    parts = sorted((i, name) for name in os.listdir(folder) if (i := output_index(name)) is not None)
    meta = _typed(pandas.DataFrame())
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    options: Dict[str, Any] = dict(read_json_options)
    options.setdefault("meta", meta)
    paths = [os.path.join(folder, name) for _, name in parts]
    return dd.read_json(paths, orient="records", lines=True, engine=_read_part, **options)


__all__: List[str] = ["read_records"]
