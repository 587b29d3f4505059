"""The fields of a document, as Document.fields holds them."""

from typing import NamedTuple, Optional, Tuple


class Address(NamedTuple):
    """A mailbox of an address field: the display name (decoded; "" when
    there is none) and ``local@domain``."""

    name: str
    address: str


class Field(NamedTuple):
    """One field of a document: the text between a begin_tag and its end.

    ``number`` is the running number the filter gave the begin;
    ``keyword`` the field table's keyword for the pair of identifiers
    (None when they name no row); ``first_id`` None when the filter sent
    none before the begin; ``cut`` True when ``max_field_chars`` cut the
    text; ``closed_by`` is "end", "no_end" (the document ended first) or
    "begun_again" (another begin with the same number came first).

    The typed members are those of the record (docs/typed-values.md), None
    when the keyword's rule gives none or the text does not match it:
    ``time`` (RFC 3339, the offset as written) and, with a zone,
    ``timestamp`` (seconds since 1970, UTC); ``addresses``, a tuple of
    Address; ``value``, an int."""

    number: int
    keyword: Optional[str]
    first_id: Optional[int]
    second_id: int
    text: str
    cut: bool
    closed_by: str
    time: Optional[str] = None
    timestamp: Optional[int] = None
    addresses: Optional[Tuple[Address, ...]] = None
    value: Optional[int] = None


class DocumentDate(NamedTuple):
    """The document's date: the keyword it was taken from (the first of
    MAIL_CLIENT_SUBMIT_TIME, MAIL_SUBMIT_TIME, MAIL_RECEIVED,
    MAIL_CREATION_TIME, MAIL_LAST_MODIFICATION_TIME whose first field has a
    time), the time as RFC 3339, and its timestamp (a time without a zone
    taken as UTC)."""

    keyword: str
    time: str
    timestamp: int


class RecordError(NamedTuple):
    """Why a document could not be read, or what went wrong while reading
    it: a stable ``code`` ("not_found", "permission", "is_directory",
    "not_regular", "too_large", "read_error", "filter_error", ...) and a
    message without the file name."""

    code: str
    message: str
