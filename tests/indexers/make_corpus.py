"""Writes a corpus of dEDO Fields Files for the indexer tests: N messages
with known words (each message's subject, sender, recipient and body have
a word of their own, found nowhere else), dates in RFC 5322 and ISO forms
whose day in UTC is known, and some awkward file names; and manifest.json,
what each file should be found by.

    /usr/bin/python3 tests/indexers/make_corpus.py DIR [N]
"""

import json
import os
import sys

ZONES = ["+0000", "-0400", "+0200", "-0800", "+0530", "+1100"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
NAMES = ["plain {n}.dedo", "quote's {n}.fields", "dash -{n}.dedo", "ünïcode {n}.dedo", "semi;colon {n}.dedo"]


def word(kind, n):
    """A word of letters only, unique to message n and kind."""
    letters = ""
    n += 1
    while n:
        n, r = divmod(n - 1, 26)
        letters += "abcdefghijklmnopqrstuvwxyz"[r]
    return kind + letters


def escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def field(keyword, text):
    return f'<begin_tag type="{keyword}"/>{escape(text)}<end_tag/>\n'


def message(n):
    import datetime

    # Days spread over 2001..2026; the time near midnight for some, so that
    # the zone moves the day in UTC.
    base = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
    utc = base + datetime.timedelta(days=(n * 37) % 9400, hours=(n * 7) % 24, minutes=(n * 13) % 60)
    zone = ZONES[n % len(ZONES)]
    sign = 1 if zone[0] == "+" else -1
    offset = datetime.timedelta(hours=int(zone[1:3]), minutes=int(zone[3:5])) * sign
    local = (utc + offset).replace(tzinfo=datetime.timezone(offset))
    if n % 3 == 0:
        date = local.strftime("%Y-%m-%dT%H:%M:%S") + zone[:3] + ":" + zone[3:]
    else:
        date = f"{DAYS[local.weekday()]}, {local.day} {MONTHS[local.month - 1]} {local.year} " + local.strftime(
            "%H:%M:%S "
        ) + zone
    subject, sender, recipient, body = (word(k, n) for k in ("subj", "sndr", "rcpt", "body"))
    text = (
        field("MAIL_FROM", f"Sender {sender.capitalize()} <{sender}@example.org>")
        + field("MAIL_TO", f"Reader {recipient.capitalize()} <{recipient}@example.net>; team@example.net")
        + field("MAIL_SUBJECT", f"Report {subject} for review")
        + field("MAIL_CLIENT_SUBMIT_TIME", date)
        + field("MAIL_INTERNET_MESSAGE_ID", f"<{n}.corpus@example.org>")
        + f"<p>Hello,</p>\n<p>the figures of {body} are attached &amp; checked.\nRegards</p>\n"
    )
    return text, {
        "subject": subject,
        "sender": sender,
        "recipient": recipient,
        "body": body,
        "day": utc.strftime("%Y-%m-%d"),
    }


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    manifest = []
    for n in range(count):
        sub = os.path.join(out, f"box{n % 7}")
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, NAMES[n % len(NAMES)].format(n=n))
        text, facts = message(n)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        facts["path"] = os.path.abspath(path)
        manifest.append(facts)
    with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=0)


if __name__ == "__main__":
    main()
