// The note model's Markdown as plugins reach it through the SDK: the same
// functions and errors, no copy of any.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "shared/note/edit/document.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/text.h"
#include "shared/note/markdown/parse.h"
#include "shared/note/markdown/wikilink.h"

namespace quorl::plugin::sdk::host::markdown {

using shared::note::edit::Create;
using shared::note::edit::Document;
using shared::note::edit::Normalize;
using shared::note::markdown::IsFrontmatterStart;
using shared::note::markdown::Parse;
using shared::note::markdown::Wikilink;
using shared::note::markdown::WikilinksIn;

// An editable note of its bytes; a frontmatter that cannot be edited key by
// key fails with one of the errors below.
inline base::Result<Document> Open(std::string_view bytes) { return Document::Open(bytes); }
// A note of a body alone, without frontmatter.
inline Document OpenBody(std::string_view body) { return Document::OpenBody(body); }

// "this note opens a frontmatter block that is never closed"
inline const base::Error& ErrUnclosedFrontmatter() { return shared::note::edit::ErrUnterminatedFrontmatter(); }
// "the frontmatter of this note cannot be read"
inline const base::Error& ErrUnreadableFrontmatter() { return shared::note::edit::ErrUnreadableFrontmatter(); }
// "this frontmatter is written on one line, and cannot be changed a key at a time"
inline const base::Error& ErrFlowFrontmatter() { return shared::note::edit::ErrFlowFrontmatter(); }

}  // namespace quorl::plugin::sdk::host::markdown
