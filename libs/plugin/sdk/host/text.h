// Derived texts: a plugin writes a text's segments as JSON lines into its
// store (WriteText), registers the version with the host, lists a file's
// versions and reads them back by page or by byte range.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "plugin/sdk/host/domain/records.h"
#include "shared/note/domain/textversion.h"
#include "shared/protocol/connect/http.h"

namespace quorl::v1::quorlv1connect {
class HostTextServiceClient;
}  // namespace quorl::v1::quorlv1connect

namespace quorl::plugin::sdk::host {

using shared::note::domain::TextKind;
using shared::note::domain::TextSegment;
using shared::note::domain::TextSourceProperty;
using shared::note::domain::TextVersion;
using shared::note::domain::TextVersionID;
using shared::note::domain::VersionText;

// "host: the version is not valid"
const base::Error& ErrInvalidVersion();
// "host: the version is not the plugin's"
const base::Error& ErrNotOwnVersion();
// "host: the same page was returned twice"
const base::Error& ErrSamePageTwice();

struct TextPut {
  std::string Path;
  std::string Key;
  // The version the text was made from; empty when none.
  TextVersionID Source;
  // The property it was made from; an empty Key sends none.
  TextSourceProperty SourceProperty;
  TextKind Kind;
  std::string InputHash;
  // The store file of its segments, written before the version is put.
  std::string File;
};

struct TextListing {
  std::vector<TextVersion> Versions;
  // The version the host uses for the file; may be empty.
  TextVersionID Live;
};

struct TextPage {
  std::vector<TextSegment> Segments;
  // Empty on the last page.
  std::string NextCursor;
};

struct TextRange {
  // Cut to the range.
  std::vector<TextSegment> Segments;
  // Where the range begins in the whole text, in bytes.
  int64_t Start = 0;
  // The whole text's size in bytes.
  int64_t Size = 0;
};

class TextReader {
 public:
  virtual ~TextReader() = default;
  virtual base::Result<TextPage> ReadText(const base::Context& ctx, std::string_view path, const TextVersionID& id,
                                          std::string_view cursor) const = 0;
  // length 0 reads to the end.
  virtual base::Result<TextRange> ReadTextRange(const base::Context& ctx, std::string_view path,
                                                const TextVersionID& id, int64_t start, int64_t length) const = 0;
};

class TextVersions {
 public:
  virtual ~TextVersions() = default;
  virtual base::Result<TextListing> ListVersions(const base::Context& ctx, std::string_view path) const = 0;
  virtual base::Result<TextVersion> PutVersion(const base::Context& ctx, const TextPut& put) const = 0;
};

class TextClient final : public TextReader, public TextVersions {
 public:
  explicit TextClient(std::shared_ptr<v1::quorlv1connect::HostTextServiceClient> rpc);

  // A copy for that vault (empty: the vault the host shows).
  TextClient With(domain::VaultID vault) const;

  base::Result<TextVersion> PutVersion(const base::Context& ctx, const TextPut& put) const override;
  base::Result<TextListing> ListVersions(const base::Context& ctx, std::string_view path) const override;
  base::Result<TextPage> ReadText(const base::Context& ctx, std::string_view path, const TextVersionID& id,
                                  std::string_view cursor) const override;
  base::Result<TextRange> ReadTextRange(const base::Context& ctx, std::string_view path, const TextVersionID& id,
                                        int64_t start, int64_t length) const override;

 private:
  std::shared_ptr<v1::quorlv1connect::HostTextServiceClient> rpc_;
  domain::VaultID vault_;
};

TextClient NewTextClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http, std::string_view base_url,
                             std::string token);
TextClient NewTextClient(std::string_view base_url, std::string token);
base::Result<TextClient> NewTextClientFromEnv();

// The error of a text answer's code; none for 0.
base::Error ReadTextCode(int32_t code);

// Every page of the version, in order, as one text. A reader that answers
// the cursor it was sent fails with ErrSamePageTwice instead of looping.
base::Result<VersionText> ReadWholeText(const base::Context& ctx, const TextReader& reader,
                                        const TextVersion& version);

}  // namespace quorl::plugin::sdk::host
