// The real books against readers that share no code with ours: unzip and
// html5lib (testing/html5lib_oracle.py).
#include <gtest/gtest.h>

#include "base/context.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "readers-epub/backend/epub/book.h"
#include "readers-epub/backend/epub/text/html_tokenizer.h"
#include "readers-epub/backend/epub/testing/samples.h"

namespace quorl::plugins::readers_epub::backend::epub {
namespace {

// Our tokens in the oracle's form, one line each.
std::string OurTokens(std::string_view path, std::string_view bytes) {
  // The D line marks where a document starts, so a missing or extra document shows up in the
  // comparison as well.
  std::string out = "[\"D\", " + base::JsonString(path) + "]\n";
  const std::string prepared = text::PrepareHTMLInput(bytes);
  text::HTMLTokenizer tokenizer(prepared);
  text::HTMLToken token;
  // Text is held back until a tag or the end of the input, so neighbouring text tokens become one
  // T line however the tokenizer splits them.
  std::string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    out += "[\"T\", " + base::JsonString(pending) + "]\n";
    pending.clear();
  };
  while (tokenizer.Next(token)) {
    switch (token.Kind) {
      case text::HTMLTokenKind::kText:
        pending += token.Data;
        break;
      case text::HTMLTokenKind::kStartTag:
      case text::HTMLTokenKind::kSelfClosingTag: {
        flush();
        out += "[\"S\", " + base::JsonString(token.Data) + ", [";
        // Attributes keep the tokenizer's order, so a different order counts as a difference.
        // Spacing does not, since Lines compacts both sides.
        for (size_t i = 0; i < token.Attrs.size(); ++i) {
          if (i > 0) out += ", ";
          out += "[" + base::JsonString(token.Attrs[i].Name) + ", " + base::JsonString(token.Attrs[i].Value) + "]";
        }
        out += std::string("], ") + (token.Kind == text::HTMLTokenKind::kSelfClosingTag ? "true" : "false") + "]\n";
        break;
      }
      case text::HTMLTokenKind::kEndTag:
        flush();
        out += "[\"E\", " + base::JsonString(token.Data) + "]\n";
        break;
      // Other kinds of token write no line and do not flush, so text on both sides of one joins
      // into a single T line.
      default:
        break;
    }
  }
  // Text after the last tag has no later tag to flush it.
  flush();
  return out;
}

// Each line of the oracle's output as JSON written by our writer, so that
// both sides escape alike.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto compact = base::CompactJson(line);
    // A line that does not parse is kept as it is, so that the line counts still match up and the
    // comparison shows it.
    out.push_back(compact ? *compact : line);
  }
  return out;
}

TEST(OracleTest, TokenizerPassAgreesWithHtml5lib) {
  for (const char* name : {"live-manual.en.epub", "ubuntu-packaging-guide.epub"}) {
    const std::string bytes = testing::ReadSample(name);
    const std::vector<std::string> theirs = Lines(testing::RunOracle({"tokens", testing::SamplePath(name)}));
    auto files = archive::Index::Create(bytes);
    ASSERT_TRUE(files.has_value());
    std::string ours_text;
    size_t documents = 0;
    for (const std::string& line : theirs) {
      if (!line.starts_with("[\"D\"")) continue;
      // Compacted lines have no space after the comma: the path follows the 6 characters of ["D","
      // and ends before the closing "]. A line of 15 characters thus holds a path of 15 - 8 = 7.
      const std::string path = line.substr(6, line.size() - 8);
      auto doc = (*files)->ReadPath(path);
      ASSERT_TRUE(doc.has_value()) << path;
      // Documents are tokenized in the order in which the oracle lists them, which keeps both
      // sides aligned line by line.
      ours_text += OurTokens(path, *doc);
      ++documents;
    }
    const std::vector<std::string> ours = Lines(ours_text);
    // Without this, an oracle that printed nothing would agree with our equally empty output.
    EXPECT_GT(documents, 10u) << name;
    // The sizes must match before the loop below uses one index for both lists.
    ASSERT_EQ(ours.size(), theirs.size()) << name;
    size_t differences = 0;
    // One early slip can shift everything after it, so the report stops after ten differences a
    // book.
    for (size_t i = 0; i < ours.size() && differences < 10; ++i) {
      if (ours[i] != theirs[i]) {
        ++differences;
        ADD_FAILURE() << name << " token " << i << ":\n ours   " << ours[i] << "\n theirs " << theirs[i];
      }
    }
  }
}

TEST(OracleTest, BookTextMatchesAnIndependentReading) {
  for (const char* name : {"live-manual.en.epub", "ubuntu-packaging-guide.epub"}) {
    auto book = Book::Read(base::Context::Background(), testing::ReadSample(name));
    ASSERT_TRUE(book.has_value()) << name;
    std::string json = "[";
    for (const text::Document& doc : (*book)->Documents()) {
      // Only the opening bracket is there before the first document, so a longer string means that
      // a comma is due.
      if (json.size() > 1) json += ",";
      // Each document becomes a pair of its path and its slice of the book's text, cut out by
      // Offset and Length.
      json += "[" + base::JsonString(doc.Path) + "," +
              base::JsonString(std::string_view((*book)->Text()).substr(static_cast<size_t>(doc.Offset),
                                                                        static_cast<size_t>(doc.Length))) +
              "]";
    }
    json += "]";
    const std::string ours = std::string(QUORL_BINARY_DIR) + "/test-tmp/oracle-" + name + ".json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the oracle opens it.
    std::ofstream(ours, std::ios::binary) << json;
    const std::string report = testing::RunOracle({"text", testing::SamplePath(name), ours});
    std::filesystem::remove(ours);
    // The last "ratio " in the report is the one that counts; the number starts 6 characters
    // later, and stod stops at the first character that is not part of it.
    const size_t at = report.rfind("ratio ");
    ASSERT_NE(at, std::string::npos) << report;
    const double ratio = std::stod(report.substr(at + 6));
    // The two readings need not be identical: up to 0.005 below a full match is accepted.
    EXPECT_GE(ratio, 0.995) << name << "\n" << report;
    std::cout << name << ": " << report;
  }
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub
