#!/usr/bin/env python3
"""Reads a linetally report the way a consumer of the format would, with Python's own csv and
json modules, and prints every row as: count, the text's bytes in hex, percent, cumulative
(a dash where the column is absent), tab-separated, one row a line.

    read_report.py tsv|csv|jsonl REPORT

Exits with status 1 and a message on standard error when the report does not read as its
format says it should.
"""
import base64
import csv
import json
import sys

csv.field_size_limit(sys.maxsize)

TSV_ESCAPES = {"t": "\t", "\\": "\\", "r": "\r", "n": "\n"}


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def unescape_tsv(field):
    out, i = [], 0
    while i < len(field):
        c = field[i]
        if c != "\\":
            out.append(c)
            i += 1
        elif field[i + 1:i + 2] in TSV_ESCAPES:
            out.append(TSV_ESCAPES[field[i + 1]])
            i += 2
        elif field[i + 1:i + 2] == "x" and len(field[i + 2:i + 4]) == 2:
            out.append(chr(int(field[i + 2:i + 4], 16)))
            i += 4
        else:
            fail(f"bad escape in {field!r}")
    return "".join(out)


def read_separated(path, dialect):
    # latin-1 maps every byte to one character and back, so the bytes come through unchanged.
    with open(path, encoding="latin-1", newline="") as report:
        if dialect == "tsv":
            reader = csv.reader(report, delimiter="\t", quoting=csv.QUOTE_NONE, strict=True)
        else:
            reader = csv.reader(report, strict=True)
        header = next(reader, None)
        if header is None:
            fail("no header")
        for record in reader:
            if len(record) != len(header):
                fail(f"{len(record)} fields under {len(header)} columns: {record!r}")
            fields = dict(zip(header, record))
            text = fields["line"]
            if dialect == "tsv":
                text = unescape_tsv(text)
            yield int(fields["count"]), text.encode("latin-1"), fields.get("percent"), fields.get("cumulative")


def read_jsonl(path):
    with open(path, "rb") as report:
        for raw in report.read().split(b"\n")[:-1]:
            row = json.loads(raw.decode("utf-8"), parse_float=str)  # strict UTF-8: any fault fails
            if "line_base64" in row:
                text = base64.b64decode(row["line_base64"], validate=True)
                try:
                    text.decode("utf-8")
                    fail(f"line_base64 given for valid UTF-8: {raw!r}")
                except UnicodeDecodeError:
                    pass
            else:
                text = row["line"].encode("utf-8")
            if not isinstance(row["count"], int):
                fail(f"count is no integer: {raw!r}")
            yield row["count"], text, row.get("percent"), row.get("cumulative")


def main():
    form, path = sys.argv[1], sys.argv[2]
    rows = read_jsonl(path) if form == "jsonl" else read_separated(path, form)
    for count, text, percent, cumulative in rows:
        print(f"{count}\t{text.hex()}\t{percent or '-'}\t{cumulative or '-'}")


main()
