# SPDX-License-Identifier: MIT
"""Reads a JSON stream on standard input as a strict consumer would: each
line strict UTF-8 and one JSON object whose first member is "schema": 2.
Prints one line an object (its kind and its main text, ASCII-escaped) and
exits 1 at the first line that is not so."""
import json
import sys


def refuse(number, why, raw):
    print(f"line {number}: {why}: {raw[:200]!r}")
    sys.exit(1)


def main():
    for number, raw in enumerate(sys.stdin.buffer.read().split(b"\n"), 1):
        if raw == b"":
            continue
        try:
            text = raw.decode("utf-8", errors="strict")
            value = json.loads(text, object_pairs_hook=lambda pairs: pairs)
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            refuse(number, str(error), raw)
        if not isinstance(value, list) or not value or value[0] != ("schema", 2):
            refuse(number, 'not an object that begins with "schema": 2', raw)
        obj = dict(value)
        if "event" in obj:
            detail = obj.get("command", obj.get("object", ""))
            print("event", obj["event"], json.dumps(detail))
        elif "request" in obj:
            print("request", json.dumps(obj["request"]), obj.get("status", "host_error"))
        elif "summary" in obj:
            print("summary", dict(obj["summary"])["requests"])
        elif "crash" in obj:
            crash = dict(obj["crash"])
            print("crash", crash["name"], json.dumps(crash["request"]))
        elif "timeout" in obj:
            print("timeout", json.dumps(dict(obj["timeout"])["request"]))
        elif "interrupted" in obj:
            stop = dict(obj["interrupted"])
            print("interrupted", stop["name"], json.dumps(stop["request"]), json.dumps(stop["running"]))
        elif "left" in obj:
            print("left", json.dumps(dict(obj["left"])["request"]))
        else:
            refuse(number, "an object of no known kind", raw)


main()
