// The small words that fill the records: each a distinct type over a text.
#pragma once

#include <cstdint>

#include "shared/note/domain/word.h"

namespace quorl::shared::note::domain {

// A vault's identity: the text of a ULID.
using VaultID = Word<struct VaultIDTag>;
// A note's type, from the frontmatter key "type"; "note" when none is named.
using NoteType = Word<struct NoteTypeTag>;
// The kind of an indexed file (kSourceKinds lists them).
using SourceKind = Word<struct SourceKindTag>;
// Which vault check found a problem: "parse", "frontmatter", "dangling", "ambiguous".
// A text, not an enum: requests name the checks to run, answers repeat the
// names, and problems sort by them.
using Check = Word<struct CheckTag>;
// The identity of an indexed chunk.
using ChunkID = Word<struct ChunkIDTag>;
// A place inside a derived text as its plugin names it: a JSON value kept as text.
using Selector = Word<struct SelectorTag>;
// A text version's identity: plugin id, "/", key.
using TextVersionID = Word<struct TextVersionIDTag>;
// The kind of a text version, chosen by its plugin.
using TextKind = Word<struct TextKindTag>;
// Link words.
using LinkRole = Word<struct LinkRoleTag>;
using LinkMarker = Word<struct LinkMarkerTag>;
using Relation = Word<struct RelationTag>;
// How a related note is linked with the note in focus (in words: "outgoing",
// the focus links to it; "incoming", it links to the focus; "both").
enum class LinkDirection {
  kOutgoing,
  kIncoming,
  kBoth,
};

// The operating system's identity number of a file; 0 when unknown.
using FileID = uint64_t;
// How far related notes are followed: 1 or 2.
using RelationDepth = uint8_t;

// A media-type pattern in lower case: "type/subtype", "type/*" or "*/*"
// (ParseContentType in handlers.h makes one from outside text).
class ContentType : public Word<ContentType> {
 public:
  using Word::Word;
  // True when the text ends in "/*" (so also for "*/*").
  bool IsMask() const;
  // This type used as a pattern: "*/*" matches everything; another mask
  // matches the non-mask types under it; any other pattern only itself.
  bool Matches(const ContentType& type) const;
};

// How a content handler offers itself: "default" or "alternate".
class HandlerRank : public Word<HandlerRank> {
 public:
  using Word::Word;
  bool IsValid() const;
};

inline constexpr char kDefaultNoteType[] = "note";

// Source kinds, in the order they are listed wherever kinds are enumerated.
inline constexpr const char* kSourceKinds[] = {"note", "pdf", "epub", "audio", "video", "image", "file"};

}  // namespace quorl::shared::note::domain
