// A note file opened for editing.
//
// An edit changes only what it must: the byte order mark, the delimiter
// lines, every frontmatter key that is not touched (with its comments,
// quoting, order and blank lines), the body and the file's line-end style come
// back byte for byte. The frontmatter is never written out as a whole: a key
// is changed by replacing the lines that hold it, and a new key is added
// after the last frontmatter line.
//
//   auto doc = Document::Open(bytes);
//   if (!doc) return Fail(doc.error());
//   QUORL_RETURN_IF_ERROR(doc->SetTitle("Plans"));
//   write(doc->Bytes());
//
// A Document belongs to one task; callers serialise writes of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "shared/note/domain/link.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/text.h"
#include "shared/note/yaml/node.h"
#include "shared/note/yaml/value.h"

namespace quorl::shared::note::edit {

namespace internal {
class Access;
struct LinksBlock;
struct LinkEntry;
}  // namespace internal

// One key of a mapping written by SetMapping.
struct Entry {
  std::string Key;
  yaml::Value Value;
  bool IsVerbatim = false;  // keep the value node the key has now
};

// How many links or entries an edit changed, and the error that ended it;
// the count stands also beside an error (edits made before it stay).
using Changed = base::Partial<int>;

class Document {
 public:
  // Opens the bytes of a note file. Fails when the frontmatter block cannot
  // be read (ErrUnreadableFrontmatter); an unclosed block is no failure, but
  // the document then refuses every change.
  static base::Result<Document> Open(std::string_view bytes);
  // A document without frontmatter whose body is text (deck bodies and the
  // like); no byte order mark or delimiter is looked for.
  static Document OpenBody(std::string_view body);

  // The whole file: mark, delimiter lines, frontmatter and body.
  std::string Bytes() const;
  // The body as stored, with its own line ends.
  const std::string& Body() const { return body_; }
  // "\r\n" or "\n": the line end every written line gets.
  std::string_view LineEnd() const { return eol_; }
  bool IsUnterminated() const { return unterminated_; }

  // Replaces the body: normalised, given a final line feed when not empty,
  // converted to the document's line end.
  base::Result<void> SetBody(std::string_view text);
  // Replaces the body's bytes [start, end) (offsets into the body as stored)
  // by text, normalised and converted to the document's line end.
  base::Result<void> SpliceBody(int64_t start, int64_t end, std::string_view text);

  // Readers never fail: a frontmatter that cannot be read has no values.
  // The first "id" trimmed, whenever the key exists (also when empty).
  std::optional<std::string> Identifier() const;
  // The first "title" trimmed, when that is not empty.
  std::optional<std::string> Title() const;
  // The text items ("!!str" scalars) of a list under key; nothing when the
  // value is no list.
  std::optional<std::vector<std::string>> List(std::string_view key) const;
  // The keys of a mapping under key; empty for a missing or empty value;
  // nothing for any other value.
  std::optional<std::vector<std::string>> EntryNames(std::string_view key) const;

  // Setters change only the lines of their key and leave the document as it
  // was when they fail.
  base::Result<void> SetTitle(std::string_view text);
  base::Result<void> SetIdentifier(std::string_view text);
  base::Result<void> SetValue(std::string_view key, const yaml::Value& value);
  // An empty text removes the key.
  base::Result<void> SetScalar(std::string_view key, std::string_view text);
  // The day of when (in the local zone) as a "YYYY-MM-DD" timestamp.
  base::Result<void> SetDay(std::string_view key, base::Time when);
  // An empty list removes the key; an item keeps the quoting of the same text
  // in the present list.
  base::Result<void> SetList(std::string_view key, const std::vector<std::string>& items);
  // A mapping in the order of the entries; an empty result removes the key.
  base::Result<void> SetMapping(std::string_view key, const std::vector<Entry>& entries);
  // Removes the key with all its lines; nothing when it is absent.
  base::Result<void> Remove(std::string_view key);

  // Link edits of the frontmatter "links" list. Targets compare by scheme and
  // value, types and roles exactly. Only the lines of the entries touched
  // change; an entry holding keys the application does not own is never
  // rewritten (ErrForeignLink).
  //
  // Adds the link, or updates the entry with its target and type.
  base::Result<void> AddLink(const domain::Link& link);
  // Makes exactly one entry of link.Type point at link.Target, whichever of
  // the target's addresses (link.Target or others) the entries use.
  base::Result<void> SetLink(const std::vector<domain::Address>& others, const domain::Link& link);
  // Removes the entries of the target and type (and role, when not empty).
  Changed RemoveLink(const domain::Address& target, std::string_view role, std::string_view type);
  // Removes the entries of the target (and role, when not empty), any type.
  Changed RemoveTargetLinks(const domain::Address& target, std::string_view role);
  // The one link of the type pointed at target, or removed when target's
  // value is empty.
  base::Result<void> SetLinkOfType(std::string_view type, const domain::Address& target, std::string_view role);
  // Gives the entries of the target the non-empty role, type, why, label and
  // marker of fields (its target is not used).
  Changed UpdateLink(const domain::Address& target, const domain::Link& fields);
  // Renames the target of the entries that name old_target, in place, keeping
  // their notation and quoting.
  Changed RedirectLinks(const domain::Address& old_target, std::string_view new_name);
  // Renames the wikilinks of the body that name old_target, keeping their
  // heading part and label; fenced blocks and code spans are left alone.
  Changed RedirectProse(const domain::Address& old_target, std::string_view new_name);

 private:
  friend class internal::Access;

  Document() = default;

  // The parsed top mapping, or null for an empty frontmatter.
  base::Result<const yaml::Node*> ReadMapping() const;
  // ReadMapping after the checks that let a key be changed alone.
  base::Result<const yaml::Node*> WritableMapping() const;
  // Writes key with value, keeping the comments of the key's line.
  base::Result<void> Put(std::string_view key, yaml::Node value);
  // What a key must read as after a change of its lines.
  struct Intent {
    bool present = true;
    const yaml::Node* value = nullptr;  // when set, the value the key must read as
  };
  // Replaces the lines of key by text (or removes them for an empty text).
  base::Result<void> Set(std::string_view key, std::string_view text, Intent intent);
  // Adds a key's text after the last frontmatter line.
  base::Result<void> AppendKey(std::string_view key, std::string_view text, Intent intent);
  // Sets front and reads it back; the previous front stays when it does not
  // read, or when anything but key came out changed, or key not as intended.
  base::Result<void> Commit(std::string front, std::string_view key, Intent intent);
  // A change of front made without the validating read (link edits).
  void ReplaceFront(size_t start, size_t end, std::string_view text);

  // A series of link edits, made without the validating read: what the
  // document was before, and what each list item must read as after.
  struct LinkEdits {
    struct Item {
      const yaml::Node* old = nullptr;  // an item left as it was
      std::optional<domain::Link> link;  // an item written anew
    };
    std::string front;
    std::shared_ptr<const yaml::Node> parsed;
    std::vector<Item> items;  // in list order; removed items are gone
    bool key_removed = false;
  };
  LinkEdits StartLinkEdits(const internal::LinksBlock& block) const;
  // Cuts the entry's lines, or writes them anew for link.
  void DropEntry(LinkEdits& edits, const internal::LinksBlock& block, size_t index);
  void RewriteEntry(LinkEdits& edits, const internal::LinksBlock& block, size_t index, std::string_view rendered,
                    const domain::Link& link);
  // The frontmatter must still read, keep every key but "links" as it was
  // and hold the planned items; otherwise the document comes back as it was.
  base::Result<void> CheckLinkEdits(LinkEdits edits);

  struct Span {
    size_t start = 0;
    size_t end = 0;
  };
  // The byte range of key's lines in front.
  std::optional<Span> KeySpan(const yaml::Node& mapping, std::string_view key) const;

  // The links block (Algorithms of the link edits).
  base::Result<internal::LinksBlock> Block() const;
  std::optional<Span> ScalarSpan(const yaml::Node& node) const;
  base::Result<void> AppendEntry(LinkEdits& edits, const internal::LinksBlock& block, const domain::Link& link);
  Changed RemoveEntries(bool (*match)(const internal::LinkEntry&, const domain::Address&, std::string_view,
                                      std::string_view),
                        const domain::Address& target, std::string_view role, std::string_view type);

  std::string bom_;
  std::string open_;
  std::string front_;
  std::string close_;
  std::string body_;
  std::string_view eol_ = "\n";
  bool unterminated_ = false;
  // The parsed frontmatter (its document node), shared by copies; empty
  // until read and after every change of front.
  mutable std::shared_ptr<const yaml::Node> parsed_;
};

// The bytes of a new note holding only its identifier and the body:
// "---\nid: <id>\n---\n" and the body with a final line feed.
std::string Create(std::string_view id, std::string_view body);

}  // namespace quorl::shared::note::edit
