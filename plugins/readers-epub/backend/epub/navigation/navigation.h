// A book's table of contents and printed pages from its navigation files:
// the NCX file of EPUB 2 and the navigation document of EPUB 3. Navigation
// never fails: what cannot be read gives fewer entries.
#pragma once

#include <string_view>
#include <vector>

#include "readers-epub/backend/epub/archive/archive.h"
#include "readers-epub/backend/epub/opf/opf.h"
#include "readers-epub/backend/epub/text/text.h"

namespace quorl::plugins::readers_epub::backend::epub::navigation {

// The NCX's parts when it gives two or more, else the navigation document's.
std::vector<text::Part> ReadParts(const archive::Index& files, const text::Extractor& extractor,
                                  const opf::Package& pkg);

// The NCX page list's entries.
std::vector<text::Entry> ReadPageEntries(const archive::Index& files, const opf::Package& pkg);

// The readers of each file, for their tests.
std::vector<text::Entry> ReadNCXNavMap(std::string_view bytes, std::string_view folder);
std::vector<text::Entry> ReadNCXPageList(std::string_view bytes, std::string_view folder);
std::vector<text::Entry> ReadNavDocument(std::string_view bytes, std::string_view folder);

}  // namespace quorl::plugins::readers_epub::backend::epub::navigation
