/*
 * Turns a link record into a single JSON object and back. Encode appends the members in a fixed
 * order through Member, which drops empty optional ones. Decode walks the members of the outer
 * object, picks the target field by key and reads the value through TextValue. A value of the
 * wrong kind ends the walk, and the fields filled until then are returned beside the error.
 */
#include "tools-media-importer/backend/domain/linkrecord/linkrecord.h"

#include "base/format.h"
#include "base/json.h"

namespace quorl::plugins::tools_media_importer::backend::domain::linkrecord {

namespace {

// Takes one JSON value that must be a text or null.
class TextValue final : public base::JsonHandler {
 public:
  std::string text;
  // Succeeds without touching text, so a null member decodes to the same empty string as an absent
  // one.
  base::Result<void> Null() override { return {}; }
  base::Result<void> Bool(bool) override { return Wrong(); }
  base::Result<void> Number(std::string_view) override { return Wrong(); }
  base::Result<void> String(std::string value) override {
    text = std::move(value);
    return {};
  }
  base::Result<void> BeginObject() override { return Wrong(); }
  base::Result<void> Key(std::string) override { return Wrong(); }
  base::Result<void> EndObject() override { return Wrong(); }
  base::Result<void> BeginArray() override { return Wrong(); }
  base::Result<void> EndArray() override { return Wrong(); }

 private:
  static base::Result<void> Wrong() { return base::Fail(base::NewError(base::ErrorCode::kInvalidArgument, "not a text")); }
};

void Member(std::string& out, std::string_view key, const std::string& value, bool always) {
  if (value.empty() && !always) return;
  // Before the first member the output holds just the opening brace, so a size of 1 means that no
  // comma is due.
  if (out.size() > 1) out.push_back(',');
  base::AppendJsonString(out, key);
  out.push_back(':');
  base::AppendJsonString(out, value);
}

}  // namespace

std::string Encode(const Record& record) {
  std::string out = "{";
  Member(out, "address", record.Address, true);
  Member(out, "title", record.Title, false);
  Member(out, "producer", record.Producer, false);
  Member(out, "downloader", record.Downloader, false);
  Member(out, "kind", record.Kind, false);
  out.push_back('}');
  return out;
}

base::Partial<Record> Decode(std::string_view bytes) {
  base::Partial<Record> result;
  Record& r = result.Value;
  auto end = base::ForEachJsonMember(bytes, 0, [&](std::string key, std::string_view raw) -> base::Result<void> {
    std::string* into = key == "address"      ? &r.Address
                        : key == "title"      ? &r.Title
                        : key == "producer"   ? &r.Producer
                        : key == "downloader" ? &r.Downloader
                        : key == "kind"       ? &r.Kind
                                              : nullptr;
    // Returns before the value is looked at, so an unknown key may hold an object or a list.
    if (into == nullptr) return {};
    TextValue value;
    // The value is read into a temporary, so a failed read leaves the field as it was.
    if (auto read = base::ReadJson(raw, value); !read) return base::Fail(base::Errorf("read %s: %w", key, read.error()));
    *into = std::move(value.text);
    return {};
  });
  if (!end) result.Err = end.error();
  return result;
}

}  // namespace quorl::plugins::tools_media_importer::backend::domain::linkrecord
