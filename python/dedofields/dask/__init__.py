"""dedofields on a Dask cluster: ``extract`` writes the records of many
documents as JSON Lines partitions, resumably; ``to_bag`` gives them as a
``dask.bag`` of record dicts; ``read_records`` reads an output back as a
``dask.dataframe`` with one type per column.  Needs Dask (``python3-dask``,
``python3-distributed``); the rest of the package does not."""

from typing import Any, Dict, List, Sequence

from ._inputs import PARTITION_BYTES, Input, list_inputs, partition
from ._read import documents
from ._records import read_records
from ._run import Summary, extract

__all__ = ["Summary", "extract", "read_records", "to_bag"]


def _bag_partition(inputs: List[Input], options: Dict[str, Any], threads: int) -> List[Dict[str, Any]]:
    return [d.to_dict() for d in documents(inputs, options, threads)]


def to_bag(
    sources: Any,
    *,
    files_per_partition: int = 256,
    partition_bytes: int = PARTITION_BYTES,
    include: Sequence[str] = (),
    exclude: Sequence[str] = (),
    follow: bool = False,
    reading_threads: int = 1,
    **read_options: Any,
) -> Any:
    """A ``dask.bag`` of the records (dicts, as :meth:`Document.to_dict`
    gives them) of the documents of ``sources``, chosen and partitioned as
    :func:`extract` does; the inputs are listed now, read when the bag is
    computed (on the client's cluster when there is one)."""
    import importlib

    from ._run import _normal_options

    bags: Any = importlib.import_module("dask.bag")  # untyped
    delayed: Any = importlib.import_module("dask").delayed

    options = _normal_options(read_options)
    inputs = list_inputs(sources, include, exclude, absolute=True, follow=follow)
    parts = partition(inputs, files_per_partition, partition_bytes)
    if not parts:
        return bags.from_sequence([], npartitions=1)
    read = delayed(_bag_partition, pure=True)
    return bags.from_delayed([read(p, options, reading_threads) for p in parts])
