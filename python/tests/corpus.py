"""Generated documents: fields of known and unknown keywords, unpaired and
repeated marks, references, UTF-8 of every length, CR, LF and CRLF line
ends, paragraphs, stray markup and invalid bytes."""

import pathlib
import random
from typing import List

import dedofields

KEYWORDS = [row.keyword for row in dedofields.field_table()]

WORDS = ["mail", "report", "Grüße", "naïve", "日本語", "🚚", "a&amp;b", "&lt;x&gt;", "&quot;q&quot;",
         "&apos;", "&#65;", "&bogus;", "x < y", "tab\there", "\u00a0", "Ωμέγα", "end."]


def _text(rng: random.Random, n: int) -> str:
    out = []
    for _ in range(n):
        out.append(rng.choice(WORDS))
        out.append(rng.choice([" ", " ", " ", "\n", "\r\n", "\r", "<p>", "</p>", " <b>", "</i> "]))
    return "".join(out)


def document(rng: random.Random) -> bytes:
    parts: List[bytes] = []
    for _ in range(rng.randrange(0, 12)):
        r = rng.random()
        keyword = rng.choice(KEYWORDS) if r < 0.85 else rng.choice(["MAIL_NOPE", "mail_to", "", "MAIL_TO "])
        quote = rng.choice(['"', "'"])
        begin = f"<begin_tag type={quote}{keyword}{quote}/>"
        end = "" if r > 0.95 else "<end_tag/>"
        parts.append((begin + _text(rng, rng.randrange(0, 6)) + end + rng.choice(["\n", "", "\r\n"])).encode())
        if rng.random() < 0.05:
            parts.append(b"<end_tag/>")  # an end without a begin
    for _ in range(rng.randrange(0, 5)):
        parts.append(("<p>" + _text(rng, rng.randrange(1, 30)) + "</p>\n").encode())
    if rng.random() < 0.1:
        parts.append(bytes([0xFF, 0xC3, 0x28, 0xE2, 0x82, 0x00, 0x80]))  # invalid UTF-8 and a NUL
    if rng.random() < 0.05:
        parts.append(b"<begin_tag type=\"MAIL_SUBJECT\"")  # a tag cut off by the end of the file
    return b"".join(parts)


def write_corpus(directory: pathlib.Path, count: int, seed: int = 14) -> List[pathlib.Path]:
    rng = random.Random(seed)
    paths = []
    for i in range(count):
        p = directory / f"doc{i:04d}.dedo"
        p.write_bytes(document(rng))
        paths.append(p)
    return paths
