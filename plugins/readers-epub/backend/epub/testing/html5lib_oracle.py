#!/usr/bin/python3
"""Independent readings of an EPUB for the tests: unzip and html5lib, no code of ours.

  html5lib_oracle.py tokens BOOK.epub
      One JSON line a token of every spine document, in spine order:
      ["D", path] starts a document; ["S", name, [[attr, value], ...], self_closing],
      ["E", name] and ["T", text] follow (adjacent texts merged, comments and
      document types left out).
  html5lib_oracle.py text BOOK.epub OURS.json
      Compares our text of each spine document (OURS.json: [[path, text], ...])
      with html5lib's, as word sequences; prints every document whose ratio is
      below 0.99 and the book's ratio, the matched words of all documents over
      all their words.
  html5lib_oracle.py time BOOK.epub
      The milliseconds that unzip and html5lib take to make the text of the spine.
"""
import difflib
import json
import posixpath
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ET

import html5lib
from html5lib import constants
from html5lib._tokenizer import HTMLTokenizer


def unzip(book, name):
    return subprocess.run(["unzip", "-p", book, name], check=False, capture_output=True).stdout


def spine(book):
    container = ET.fromstring(unzip(book, "META-INF/container.xml"))
    opf_path = None
    for el in container.iter():
        if el.tag.endswith("rootfile") and el.get("media-type") == "application/oebps-package+xml":
            opf_path = el.get("full-path")
            break
    opf = ET.fromstring(unzip(book, opf_path))
    base = posixpath.dirname(opf_path)
    items = {}
    for el in opf.iter():
        if el.tag.endswith("}item") or el.tag == "item":
            href = urllib.parse.unquote(el.get("href", ""))
            items[el.get("id")] = posixpath.normpath(posixpath.join(base, href)) if base else posixpath.normpath(href)
    names = set(subprocess.run(["unzip", "-Z1", book], capture_output=True, text=True).stdout.splitlines())
    out = []
    for el in opf.iter():
        if el.tag.endswith("}itemref") or el.tag == "itemref":
            path = items.get(el.get("idref"))
            if path and path in names:
                out.append(path)
    return out


def prepare(data):
    return data.decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "\n")


RAW = {"script": "scriptDataState", "style": "rawtextState", "xmp": "rawtextState", "iframe": "rawtextState",
       "noembed": "rawtextState", "noframes": "rawtextState", "noscript": "rawtextState",
       "title": "rcdataState", "textarea": "rcdataState", "plaintext": "plaintextState"}
T = constants.tokenTypes


def tokens(book):
    for path in spine(book):
        print(json.dumps(["D", path]))
        tokenizer = HTMLTokenizer(prepare(unzip(book, path)))
        text = []
        for tok in tokenizer:
            kind = tok["type"]
            if kind in (T["Characters"], T["SpaceCharacters"]):
                text.append(tok["data"])
                continue
            if kind in (T["Comment"], T["Doctype"], T["ParseError"]):
                continue
            if text:
                print(json.dumps(["T", "".join(text)]))
                text = []
            if kind == T["StartTag"]:
                attrs = [[k, v] for k, v in tok["data"].items()]
                print(json.dumps(["S", tok["name"], attrs, bool(tok.get("selfClosing"))]))
                # The tree builder switches the tokenizer for raw-text elements.
                if not tok.get("selfClosing") and tok["name"] in RAW:
                    tokenizer.state = getattr(tokenizer, RAW[tok["name"]])
            elif kind == T["EndTag"]:
                print(json.dumps(["E", tok["name"]]))
        if text:
            print(json.dumps(["T", "".join(text)]))


BLOCKS = {"address", "article", "aside", "blockquote", "body", "caption", "dd", "div", "dl", "dt", "figcaption",
          "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p",
          "pre", "section", "table", "tr", "ul", "br"}
SKIP = {"head", "script", "style", "title"}


def html_text(data):
    # As UTF-8, as the books declare; html5lib would otherwise guess windows-1252.
    doc = html5lib.parse(prepare(data), namespaceHTMLElements=False)
    out = []
    stack = [(doc, False)]
    while stack:
        node, closing = stack.pop()
        if closing:
            out.append("\n")
            continue
        tag = node.tag if isinstance(node.tag, str) else ""
        if tag in SKIP:
            if node.tail:
                out.append(node.tail)
            continue
        if tag in BLOCKS:
            out.append("\n")
        if node.text and isinstance(node.tag, str):
            out.append(node.text)
        # Children in order, then the closing break, then this node's tail.
        if node.tail and node is not doc:
            stack.append((_Tail(node.tail), False))
        if tag in BLOCKS:
            stack.append((node, True))
        for child in reversed(list(node)):
            stack.append((child, False))
    return "".join(out)


class _Tail:
    def __init__(self, text):
        self.tag = "#tail"
        self.text = text
        self.tail = None

    def __iter__(self):
        return iter(())


def text(book, ours_path):
    with open(ours_path, encoding="utf-8") as f:
        ours = dict((p, t) for p, t in json.load(f))
    matched = total = 0
    for path in spine(book):
        if path not in ours:
            continue
        theirs = html_text(unzip(book, path)).split()
        mine = ours[path].split()
        m = difflib.SequenceMatcher(None, theirs, mine, autojunk=False)
        same = sum(block.size for block in m.get_matching_blocks())
        matched += 2 * same
        total += len(theirs) + len(mine)
        r = (2 * same / (len(theirs) + len(mine))) if theirs or mine else 1.0
        if r < 0.99:
            print("document %s ratio %.4f" % (path, r))
    print("ratio %.6f" % (matched / total if total else 1.0))


def timed(book):
    import time
    start = time.perf_counter()
    for path in spine(book):
        html_text(unzip(book, path))
    print("%.3f" % ((time.perf_counter() - start) * 1000))


if __name__ == "__main__":
    if sys.argv[1] == "tokens":
        tokens(sys.argv[2])
    elif sys.argv[1] == "time":
        timed(sys.argv[2])
    else:
        text(sys.argv[2], sys.argv[3])
