#!/usr/bin/env python3
"""The revision of the built-in query catalog, computed apart from the C++ code.

The tables below are transcribed by hand from the catalog's documentation; the
test compares this digest with GetCatalogRevision of the built-in catalog.
"""
import hashlib

BUILTIN = [
    ('words', 'function', '(string)', 'SearchResults', 'chunk', 'passages with these words', 'Finds passages that contain the words you give. Put a phrase in quotes, end a word with * to match every word that starts with it, and join words with AND, OR, NOT and NEAR.', 'words("river NOT lake")'),
    ('meaning', 'function', '(string)', 'SearchResults', 'chunk', 'passages close in meaning', 'Finds passages that say something close to the text you give, even in other words.', 'meaning("how a river changes its course")'),
    ('kind', 'variable', 'none', 'string', 'document', 'the type of the file', 'The type of the file: note, pdf, epub, audio, video, image or file.', 'kind == "pdf"'),
    ('path', 'variable', 'none', 'string', 'document', 'where the file lies', 'Where the file lies in the vault, such as books/rivers.pdf. Add .startsWith("books/") to keep the files of one folder.', 'path.startsWith("books/")'),
    ('rerank', 'stage', '(), (string), (string, int), (string, string), (string, string, int)', 'SearchResults', 'chunk', 'reorder the best results with a reranking model', 'Reorders the best results with a reranking model, which reads each passage and judges how well it answers a question. Give the question (the text of the search if left out), an instruction for the model if you want one, and how many documents to reorder (the Rerank window setting if left out, 60 at first); the documents after those are dropped.', 'meaning("heat").rerank("heat transfer", 100)'),
    ('top', 'stage', '(int)', 'SearchResults', 'chunk', 'keep the first N', 'Keeps only the first results; give how many.', 'words("tide").top(10)'),
    ('sortBy', 'stage', '(string), (string, string)', 'SearchResults', 'chunk', 'put the results in another order', 'Puts the results in order by score, path, title, modified or size. Score, modified and size go highest, newest or largest first, path and title from A to Z; add "asc" or "desc" to choose the direction.', '(kind == "pdf").sortBy("modified")'),
    ('title', 'variable', 'none', 'string', 'document', 'the title of the note or file', 'the title of a document: the title of a note, else the file name without its extension; compared case-sensitively with ==, in, startsWith, endsWith or contains', 'title.startsWith("Lecture")'),
    ('noteType', 'variable', 'none', 'string', 'document', 'the type of the note', 'the type key of a note, note when it has none; empty for a document that is not a note', 'noteType == "book"'),
    ('modified', 'variable', 'none', 'timestamp', 'document', 'when the file was last changed', 'when the file was last changed, compared with date(…); == holds only at that instant, so compare with a range', 'modified >= date("2026-01-01")'),
    ('size', 'variable', 'none', 'int', 'document', 'the size of the file', 'the size of the file in bytes', 'size > 1000000'),
    ('date', 'function', '(string)', 'timestamp', 'document', 'a date and time', 'an instant: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] with an optional Z or ±HH:MM; the local time of the machine when it has no offset', 'modified < date("2026-06-01T12:00")'),
    ('property', 'function', '(string)', 'dyn', 'document', 'the value of a property', 'the value of a top-level frontmatter key; a note without the key satisfies no comparison but !=, so write hasProperty("k") && property("k") != x; "x" in property("k") tests a list for an item', 'property("status") == "done"'),
    ('hasProperty', 'function', '(string)', 'bool', 'document', 'notes with this property', 'true when the frontmatter of a note has the key, whatever its value', 'hasProperty("source")'),
    ('hasHeading', 'function', '(string)', 'bool', 'document', 'notes with this heading', 'true when a note has a heading of exactly this text, ignoring case', 'hasHeading("Summary")'),
]
LINKS = [
    ('hasLinkTo', 'any', 'DirectionTo', 'no', 'documents that link to the target', 'documents with a link of any role to the target, a note or a file', 'hasLinkTo("Entropy")'),
    ('hasLinkFrom', 'any', 'DirectionFrom', 'no', 'documents the target links to', 'documents the target note links to, by any role', 'hasLinkFrom("Reading list")'),
    ('hasReferenceTo', '"ref"', 'DirectionTo', 'no', 'notes with a ref link to the target', 'notes with a ref link (a wikilink in the text) to the target', 'hasReferenceTo("Entropy")'),
    ('hasReferenceFrom', '"ref"', 'DirectionFrom', 'no', 'documents the target refers to', 'documents the target note links to by a ref link', 'hasReferenceFrom("Entropy")'),
    ('hasJumpTo', '"jump"', 'DirectionTo', 'no', 'notes with a jump link to the target', 'notes with a jump link to the target', 'hasJumpTo("Entropy")'),
    ('hasJumpFrom', '"jump"', 'DirectionFrom', 'no', 'notes the target links to by a jump link', 'notes the target note links to by a jump link', 'hasJumpFrom("Entropy")'),
    ('isParentOf', 'any', 'DirectionUp', 'no', 'notes directly above the target', 'notes directly above the target, written at either end', 'isParentOf("Entropy")'),
    ('isChildOf', 'any', 'DirectionDown', 'no', 'notes directly under the target', 'notes directly under the target, written at either end', 'isChildOf("Physics")'),
    ('isAncestorOf', 'any', 'DirectionUp', 'yes', 'notes above the target at any depth', 'notes above the target at any depth up to the limit', 'isAncestorOf("Entropy")'),
    ('isDescendantOf', 'any', 'DirectionDown', 'yes', 'notes under the target at any depth', 'notes under the target at any depth up to the limit', 'isDescendantOf("Physics") && meaning("heat")'),
    ('hasAttachment', '"attachment"', 'DirectionTo', 'no', 'notes that attach the file', 'notes with an attachment link to the file path or address', 'hasAttachment("scans/1897-letter.pdf")'),
    ('isAttachedTo', '"attachment"', 'DirectionFrom', 'no', 'files the target note attaches', 'indexed files the target note attaches', 'isAttachedTo("Letters")'),
]

LINK_TAIL = (". The target is a note name, a vault path or note://<id>; a name several notes answer to is an "
             "error that lists them. The second argument requires the link's type.")


def signatures(name, form, args, result):
    if form == "variable":
        return [name + ": " + result]
    prefix = "SearchResults." if form == "stage" else ""
    lists = [a.strip() for a in args.replace("), (", ")|(").split("|")]
    return [prefix + name + a.replace("(", "(", 1) + " -> " + result for a in lists]


def record(fields):
    return b"\x00".join(f.encode("utf-8") for f in fields) + b"\x02"


def main():
    data = b""
    for name, form, args, result, level, summary, description, example in BUILTIN:
        data += record([name, "true" if form == "variable" else "false", "true" if form == "stage" else "false",
                        "0" if level == "chunk" else "1", "\x01".join(signatures(name, form, args, result)),
                        summary, description, example, "", ""])
    for name, _role, _direction, _transitive, summary, description, example in LINKS:
        sigs = [name + "(string) -> bool", name + "(string, string) -> bool"]
        data += record([name, "false", "false", "1", "\x01".join(sigs), summary, description + LINK_TAIL, example,
                        "", ""])
    print(hashlib.sha256(data).hexdigest())


if __name__ == "__main__":
    main()
