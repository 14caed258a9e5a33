#!/usr/bin/env python3
"""Writes the carriage-return copy NAME.crlf.md of every LF fixture NAME.md."""
import pathlib

root = pathlib.Path(__file__).parent
for folder in ("decks", "cardmodels"):
    for path in sorted((root / folder).glob("*.md")):
        if path.name.endswith(".crlf.md"):
            continue
        data = path.read_bytes()
        path.with_name(path.stem + ".crlf.md").write_bytes(data.replace(b"\n", b"\r\n"))
