"""Searches of the indexer tests, against the corpus's manifest.json
(make_corpus.py): each message must be found by its words where they
belong, and by its day in UTC, and a word of its body alone must not be
found under title:.  Prints what failed and exits 1 if anything did.

    check.py recoll CONFDIR MANIFEST      recollq -c CONFDIR
    check.py omindex DB MANIFEST          quest on omindex's database
    check.py xapian DB MANIFEST           quest on dedofields.xapian's database
    check.py omega CONFIG DBNAME MANIFEST omega's CGI from the command line
"""

import concurrent.futures
import json
import os
import subprocess
import sys
import urllib.parse


def recoll(conf, query):
    out = subprocess.run(["recollq", "-c", conf, "-b", "-n", "0-1000", query], capture_output=True, timeout=60)
    urls = set()
    for line in out.stdout.splitlines():
        if line.startswith(b"file://"):
            urls.add(os.fsdecode(line[len(b"file://"):]))
    return urls


def quest(db, query, prefixes, quoted):
    args = ["quest", "-d", db, "-m", "1000"] + [f"--prefix={p}" for p in prefixes] + [query]
    out = subprocess.run(args, capture_output=True, timeout=60)
    # The document data follows each hit: url=... on a line of its own,
    # percent-encoded by omindex.
    return {
        os.fsdecode(urllib.parse.unquote_to_bytes(line[4:]) if quoted else line[4:])
        for line in out.stdout.splitlines()
        if line.startswith(b"url=")
    }


def omega(config, db, params):
    env = dict(os.environ, OMEGA_CONFIG_FILE=config)
    args = ["/usr/lib/cgi-bin/omega/omega", f"DB={db}", "FMT=urls", "HITSPERPAGE=1000"] + params
    out = subprocess.run(args, capture_output=True, timeout=60, env=env)
    return {os.fsdecode(line) for line in out.stdout.splitlines() if line.startswith(b"/")}


def main():
    kind = sys.argv[1]
    manifest = json.load(open(sys.argv[-1], encoding="utf-8"))
    cases = []  # (what, search, path expected, found or not)
    for m in manifest:
        p = m["path"]
        day = m["day"]
        if kind == "recoll":
            conf = sys.argv[2]
            run = lambda q, c=conf: recoll(c, q)  # noqa: E731
            cases += [
                ("plain", lambda q=m["subject"]: run(q), p, True),
                ("title", lambda q="title:" + m["subject"]: run(q), p, True),
                ("author", lambda q="author:" + m["sender"]: run(q), p, True),
                ("recipient", lambda q="recipient:" + m["recipient"]: run(q), p, True),
                ("body", lambda q=m["body"]: run(q), p, True),
                ("body under title", lambda q="title:" + m["body"]: run(q), p, False),
                ("date", lambda q=f"date:{day}/{day} {m['sender']}": run(q), p, True),
            ]
        elif kind in ("omindex", "xapian"):
            db = sys.argv[2]
            prefixes = ["title:S", "author:A"] + (["to:XTO"] if kind == "xapian" else [])
            run = lambda q, d=db, x=prefixes: quest(d, q, x, kind == "omindex")  # noqa: E731
            cases += [
                ("plain", lambda q=m["subject"]: run(q), p, True),
                ("title", lambda q="title:" + m["subject"]: run(q), p, True),
                ("author", lambda q="author:" + m["sender"]: run(q), p, True),
                ("body", lambda q=m["body"]: run(q), p, True),
                ("body under title", lambda q="title:" + m["body"]: run(q), p, False),
            ]
            if kind == "xapian":
                cases.append(("to", lambda q="to:" + m["recipient"]: run(q), p, True))
        elif kind == "omega":
            config, db = sys.argv[2], sys.argv[3]
            d = day.replace("-", "")
            cases += [
                # Found by its day, and not by the day before or after.
                ("date range", lambda d=d, w=m["sender"]: omega(config, db, [f"P={w}", f"START.0={d}", f"END.0={d}"]), p, True),
                ("day before", lambda d=d, w=m["sender"]: omega(config, db, [f"P={w}", f"END.0={int(d) - 1}"]), p, False),
                ("by day alone", lambda d=d: omega(config, db, ["P=", f"START.0={d}", f"END.0={d}"]), p, True),
            ]
        else:
            sys.exit(f"check.py: unknown kind {kind}")

    failures = []
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        found = list(pool.map(lambda c: c[1](), cases))
    for (what, _, path, want), urls in zip(cases, found):
        if (path in urls) != want:
            failures.append(f"{kind}: {what}: {path} {'not found' if want else 'found'} ({len(urls)} hits)")
    for f in failures[:20]:
        print(f, file=sys.stderr)
    print(f"{kind}: {len(cases) - len(failures)} passed, {len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
