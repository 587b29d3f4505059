"""The fields of a document, as Document.fields holds them."""

from typing import NamedTuple, Optional


class Field(NamedTuple):
    """One field of a document: the text between a begin_tag and its end.

    ``number`` is the running number the filter gave the begin;
    ``keyword`` the field table's keyword for the pair of identifiers
    (None when they name no row); ``first_id`` None when the filter sent
    none before the begin; ``cut`` True when ``max_field_chars`` cut the
    text; ``closed_by`` is "end", "no_end" (the document ended first) or
    "begun_again" (another begin with the same number came first)."""

    number: int
    keyword: Optional[str]
    first_id: Optional[int]
    second_id: int
    text: str
    cut: bool
    closed_by: str


class RecordError(NamedTuple):
    """Why a document could not be read, or what went wrong while reading
    it: a stable ``code`` ("not_found", "permission", "is_directory",
    "not_regular", "too_large", "read_error", "filter_error", ...) and a
    message without the file name."""

    code: str
    message: str
