"""The calls a Filter reports for one chunk, as typed events."""

from typing import NamedTuple, Optional, Tuple, Union


class Chars(NamedTuple):
    """A run of characters (routine 1), in the order reported.

    A high and a low surrogate reported in a row are one character; a
    surrogate on its own stays in the string as it came.
    """

    text: str


class Break(NamedTuple):
    """A break (routine 5): kind 1 for a line end or a closing ``p``, kind
    2 at the end of the data; ``answer`` is what the policy answered."""

    kind: int
    answer: int


class FieldBegin(NamedTuple):
    """A field begins (routines 97, 2 and 49): its running number, its two
    identifiers (None when the filter passed none) and the keyword the
    pair names in the field table (None when it names no row)."""

    number: int
    first_id: Optional[int]
    second_id: Optional[int]
    keyword: Optional[str]


class FieldEnd(NamedTuple):
    """A field ends (routine 50), with the number it closes."""

    number: int


Event = Union[Chars, Break, FieldBegin, FieldEnd]


class Chunk(NamedTuple):
    """What one read reported: its events and the read's result code
    (1: the chunk is complete and more follows; -1: the end, or a break
    answered -1; -4: a break answered -4)."""

    events: Tuple[Event, ...]
    result: int
