// The readable article of a page: a port of Mozilla's Readability.js 0.6.0
// with its default settings, over our own tree.
//
// Copyright (c) 2010 Arc90 Inc; Copyright (c) Mozilla and the Readability
// contributors. Licensed under the Apache License, Version 2.0 (the
// "License"); you may not use this file except in compliance with the
// License. You may obtain a copy of the License at
// http://www.apache.org/licenses/LICENSE-2.0. Unless required by applicable
// law or agreed to in writing, software distributed under the License is
// distributed on an "AS IS" BASIS, WITHOUT WARRANTIES OR CONDITIONS OF ANY
// KIND, either express or implied. See the License for the specific language
// governing permissions and limitations under the License.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {

struct Article {
  std::string Title;
  std::string Byline;
  // The text of every text node of the article, in document order, nothing
  // put between elements.
  std::string TextContent;
};

// The article of a page given as UTF-8 HTML, or nullopt when the page has
// none (no body, or no text in any attempt).
std::optional<Article> ExtractArticle(std::string_view html);

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
