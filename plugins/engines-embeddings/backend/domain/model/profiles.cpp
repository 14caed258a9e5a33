/*
 * Turns JSON profile documents into checked profiles, and profiles into the records the engine
 * works from. Built-in and layered entries both go through DecodeOver, which writes the members
 * present over a profile: a blank one in ReadProfiles, a copy of the matching one in Layer.
 * ReadProfiles does not judge the result; Shipped and Layer run Validate before they accept a
 * profile. NewConfig then splits a profile into info and local records, and a short hash stands
 * for how texts are handled. Errors come back as results.
 */
#include "profiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "profiles_json.h"

namespace quorl::plugins::engines_embeddings::backend::domain::model {

namespace {

// The casts matter: std::isspace is undefined for negative values, which bytes above 127 have
// where char is signed.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// ---- strict decoding of one value ----

// Collects one JSON string.
struct StringHandler : base::JsonHandler {
  std::string s;
  base::Result<void> Refuse() { return base::Fail(base::NewError("json: cannot read a non-string into a string")); }
  base::Result<void> Null() override { return Refuse(); }
  base::Result<void> Bool(bool) override { return Refuse(); }
  base::Result<void> Number(std::string_view) override { return Refuse(); }
  base::Result<void> String(std::string v) override {
    s = std::move(v);
    return base::Ok();
  }
  base::Result<void> BeginObject() override { return Refuse(); }
  base::Result<void> Key(std::string) override { return Refuse(); }
  base::Result<void> EndObject() override { return Refuse(); }
  base::Result<void> BeginArray() override { return Refuse(); }
  base::Result<void> EndArray() override { return Refuse(); }
};

// StringHandler accepts nothing but a string event, so null is refused here. A text field such as
// title therefore cannot be cleared with null, only with an empty string.
base::Result<std::string> DecodeString(std::string_view v) {
  StringHandler h;
  if (auto r = base::ReadJson(v, h); !r) return base::Fail(r.error());
  return h.s;
}

base::Result<int64_t> DecodeInt(std::string_view v) {
  std::string t = Trim(v);
  int64_t out = 0;
  // The parse must use up the whole text: "512" reads, while "512.5" and "5e2" stop early and
  // fail. Empty text and values beyond 64 bits set ec.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || p != t.data() + t.size()) {
    return base::Fail(base::Errorf("json: cannot read %s into an integer", t));
  }
  return out;
}

base::Result<double> DecodeFloat(std::string_view v) {
  std::string t = Trim(v);
  double out = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // from_chars also accepts "inf" and "nan", which JSON does not have, so the finite check turns
  // them away.
  if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(out)) {
    return base::Fail(base::Errorf("json: cannot read %s into a number", t));
  }
  return out;
}

base::Result<bool> DecodeBool(std::string_view v) {
  std::string t = Trim(v);
  if (t == "true") return true;
  if (t == "false") return false;
  return base::Fail(base::Errorf("json: cannot read %s into a boolean", t));
}

base::Result<std::vector<std::string>> DecodeStrings(std::string_view v) {
  std::vector<std::string> out;
  size_t pos = base::SkipJsonSpace(v, 0);
  // Null reads as an empty list, so in a layered entry it clears the list taken from the base
  // profile.
  if (v.substr(pos, 4) == "null") return out;
  if (pos >= v.size() || v[pos] != '[') return base::Fail(base::NewError("json: cannot read a non-array into a list"));
  pos = base::SkipJsonSpace(v, pos + 1);
  // The empty list is settled before the loop, because inside it a value is expected first. After
  // a trailing comma, as in ["a",], the bracket is taken for the start of a value and not for the
  // end of the list.
  if (pos < v.size() && v[pos] == ']') return out;
  for (;;) {
    pos = base::SkipJsonSpace(v, pos);
    auto end = base::ScanJsonValue(v, pos);
    if (!end) return base::Fail(end.error());
    // ScanJsonValue gives the position after the value, not its length, hence the subtraction.
    auto s = DecodeString(v.substr(pos, *end - pos));
    if (!s) return base::Fail(s.error());
    out.push_back(std::move(*s));
    pos = base::SkipJsonSpace(v, *end);
    if (pos < v.size() && v[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < v.size() && v[pos] == ']') return out;
    return base::Fail(base::NewError("json: unterminated array"));
  }
}

// Decodes entry over p: present keys replace, "sha256" merges.
base::Result<void> DecodeOver(std::string_view entry, Profile& p) {
  // Members are written into p as they are met, so a failure can leave p half changed; callers
  // must discard it then, as ReadProfiles and Layer do.
  auto r = base::ForEachJsonMember(entry, 0, [&](std::string key, std::string_view v) -> base::Result<void> {
    auto str = [&](std::string& f) -> base::Result<void> {
      auto s = DecodeString(v);
      if (!s) return base::Fail(s.error());
      f = std::move(*s);
      return base::Ok();
    };
    auto num = [&](int64_t& f) -> base::Result<void> {
      auto n = DecodeInt(v);
      if (!n) return base::Fail(n.error());
      f = *n;
      return base::Ok();
    };
    auto list = [&](std::vector<std::string>& f) -> base::Result<void> {
      auto l = DecodeStrings(v);
      if (!l) return base::Fail(l.error());
      f = std::move(*l);
      return base::Ok();
    };
    if (key == "id") return str(p.id);
    if (key == "aliases") return list(p.aliases);
    if (key == "title") return str(p.title);
    if (key == "tier") return str(p.tier);
    if (key == "sizeMB") return num(p.size_mb);
    if (key == "dims") return num(p.dims);
    if (key == "maxTokens") return num(p.max_tokens);
    if (key == "pooling") return str(p.pooling);
    if (key == "normalize") {
      // Null returns the field to absent, which NewConfig reads as true. That is not the same as
      // false, and it lets an entry undo a false in its base.
      if (Trim(v) == "null") {
        p.normalize.reset();
        return base::Ok();
      }
      auto b = DecodeBool(v);
      if (!b) return base::Fail(b.error());
      p.normalize = *b;
      return base::Ok();
    }
    if (key == "queryPrefix") return str(p.query_prefix);
    if (key == "documentPrefix") return str(p.document_prefix);
    if (key == "onnxFile") return str(p.onnx_file);
    if (key == "revision") return str(p.revision);
    if (key == "sha256") {
      // Null leaves the digests already in p as they are. An object adds or replaces single files:
      // {a: 1, b: 2} under {b: 3} becomes {a: 1, b: 3}.
      if (Trim(v) == "null") return base::Ok();
      auto m = base::ForEachJsonMember(v, 0, [&](std::string file, std::string_view dv) -> base::Result<void> {
        auto d = DecodeString(dv);
        if (!d) return base::Fail(d.error());
        p.sha256[file] = std::move(*d);
        return base::Ok();
      });
      if (!m) return base::Fail(m.error());
      return base::Ok();
    }
    if (key == "extraInputs") return list(p.extra_inputs);
    if (key == "floorHint") {
      auto f = DecodeFloat(v);
      if (!f) return base::Fail(f.error());
      p.floor_hint = *f;
      return base::Ok();
    }
    if (key == "tokenizer") return str(p.tokenizer);
    return base::Fail(base::Errorf("json: unknown field %q", key));
  });
  if (!r) return base::Fail(r.error());
  // The result holds the position after the object; only JSON whitespace may follow it.
  if (base::SkipJsonSpace(entry, *r) != entry.size()) {
    return base::Fail(base::NewError("json: invalid character after top-level value"));
  }
  return base::Ok();
}

// Validate lets an empty tokenizer pass, so this separate check covers profiles that have no base
// to take one from: the shipped ones and entries with a new id.
base::Result<void> CheckTokenizerNamed(const Profile& p) {
  if (p.tokenizer.empty()) {
    return base::Fail(base::Errorf("%s: a profile that adds a model needs tokenizer, %s or %s", p.id,
                                   std::string("unigram"), std::string("bpe")));
  }
  return base::Ok();
}

}  // namespace

base::Result<void> Profile::Validate() const {
  // The id is checked first because the later messages use it to name the profile.
  if (Trim(id).empty()) return base::Fail(base::NewError("a profile needs an id"));
  if (dims < 1) return base::Fail(base::Errorf("%s: dims must be positive", id));
  if (max_tokens < 1) return base::Fail(base::Errorf("%s: maxTokens must be positive", id));
  if (pooling != "cls" && pooling != "mean" && pooling != "last" && pooling != "output") {
    return base::Fail(base::Errorf("%s: pooling %q is none of mean, cls, last, output", id, pooling));
  }
  // The condition is negated as a whole so that NaN, for which both comparisons are false, is
  // refused too. 0 passes and 1 does not.
  if (!(floor_hint >= 0 && floor_hint < 1)) {
    return base::Fail(base::Errorf("%s: floorHint %v is outside [0, 1)", id, floor_hint));
  }
  for (const auto& in : extra_inputs) {
    if (in != "position_ids") {
      return base::Fail(base::Errorf("%s: extraInputs %q is not supported, only %s", id, in, std::string("position_ids")));
    }
  }
  if (onnx_file.empty()) return base::Fail(base::Errorf("%s: a local model needs onnxFile", id));
  if (!tokenizer.empty() && tokenizer != "unigram" && tokenizer != "bpe") {
    return base::Fail(base::Errorf("%s: tokenizer %q is none of %s, %s", id, tokenizer, std::string("unigram"),
                                   std::string("bpe")));
  }
  return base::Ok();
}

// Each entry starts from a blank profile, so entries inherit nothing from one another. One entry
// that cannot be decoded fails the whole document.
base::Result<std::vector<Profile>> ReadProfiles(std::string_view document) {
  auto entries = plugin::engines::profiles::Entries(document, Profiles::kEntries);
  if (!entries) return base::Fail(entries.error());
  std::vector<Profile> out;
  for (auto e : *entries) {
    Profile p;
    if (auto r = DecodeOver(e, p); !r) return base::Fail(r.error());
    out.push_back(std::move(p));
  }
  return out;
}

base::Result<Profiles> Profiles::Shipped(Profiles* partial) {
  Profiles set;
  // Every failure leaves through here, so the caller's partial set is filled in before the error
  // is returned. It is empty when the document itself could not be read.
  auto finish = [&](base::Error err) -> base::Result<Profiles> {
    if (partial) *partial = set;
    return base::Fail(base::Errorf("profiles.json: %w", err));
  };
  auto read = ReadProfiles(kProfilesJson);
  if (!read) return finish(read.error());
  for (const auto& p : *read) {
    // Both checks run before either is reported, so one error can name a bad field and a missing
    // tokenizer together.
    std::vector<base::Error> errs;
    if (auto v = p.Validate(); !v) errs.push_back(v.error());
    if (auto t = CheckTokenizerNamed(p); !t) errs.push_back(t.error());
    if (!errs.empty()) return finish(base::Join(std::move(errs)));
    set.Put(p);
  }
  if (partial) *partial = set;
  return set;
}

// Reads the entry twice. The first pass looks for the id alone, since the base profile must be
// known and copied before the second pass decodes the entry over it.
base::Result<Profile> Profiles::Layer(const Profiles& into, std::string_view entry) {
  std::string id;
  auto idr = base::ForEachJsonMember(entry, 0, [&](std::string key, std::string_view v) -> base::Result<void> {
    if (key != "id") return base::Ok();
    auto s = DecodeString(v);
    if (!s) return base::Fail(s.error());
    id = std::move(*s);
    return base::Ok();
  });
  if (!idr) return base::Fail(idr.error());
  const Profile* base_profile = into.Find(id);
  Profile p = base_profile ? *base_profile : Profile{};
  if (auto r = DecodeOver(entry, p); !r) return base::Fail(r.error());
  if (base_profile) {
    // Decoding has just overwritten the id with the entry's text; the base's own spelling is put
    // back so the profile keeps its identity.
    p.id = base_profile->id;
    // Pins of another graph would refuse the new one: drop them unless the
    // entry pins its own.
    if (p.onnx_file != base_profile->onnx_file && entry.find("\"sha256\"") == std::string_view::npos) {
      // For example, an entry with just an id and a new onnxFile still carries the digests copied
      // from its base at this point, and they describe the old file.
      p.sha256.clear();
      if (entry.find("\"revision\"") == std::string_view::npos) p.revision.clear();
    }
  } else if (auto t = CheckTokenizerNamed(p); !t) {
    return base::Fail(t.error());
  }
  // The merged profile is what gets checked, so an entry over a known model may give as little as
  // its id and one changed field.
  if (auto v = p.Validate(); !v) return base::Fail(v.error());
  return p;
}

base::Result<Profile> Profiles::GetLocal(std::string_view name) const { return Select(Trim(name), name); }

// The NUL between fields keeps their borders: prefixes "ab" and "c" would otherwise hash like "a"
// and "bc". Changing the order, a separator or the text of a field changes the hashes of existing
// handlings.
std::string Handling::Hash(int64_t max_tokens) const {
  std::string joined = query_prefix;
  joined += '\0';
  joined += document_prefix;
  joined += '\0';
  joined += file;
  joined += '\0';
  joined += std::to_string(max_tokens);
  joined += '\0';
  joined += normalize ? "true" : "false";
  // Without a tokenizer version not even a separator is added, so such a handling hashes over the
  // first five fields alone.
  if (!tokenizer.empty()) {
    joined += '\0';
    joined += tokenizer;
  }
  return base::Sha256Hex(joined).substr(0, 8);
}

std::string ConnectionProfile::HandlingHash() const {
  if (query_prefix.empty() && document_prefix.empty()) return "";
  // File and tokenizer stay empty and normalize stays false. With query prefix "a", no document
  // prefix and a limit of 512, the hashed text is a, three NULs, 512, a NUL and false.
  Handling h;
  h.query_prefix = query_prefix;
  h.document_prefix = document_prefix;
  return h.Hash(max_tokens);
}

Config NewConfig(const Profile& p) {
  Config c;
  std::string file = p.onnx_file;
  // Only a leading "onnx/" is cut: "onnx/model_int8.onnx" becomes "model_int8.onnx", while a file
  // in another folder keeps its path. This short form goes into both the handling and the local
  // record.
  if (file.starts_with("onnx/")) file = file.substr(5);
  c.info.name = p.id;
  c.info.dimensions = p.dims;
  // A profile's limit counts only up to kMaxModelTokens: 8192 becomes 512, and 256 stays 256.
  c.info.max_tokens = std::min(p.max_tokens, kMaxModelTokens);
  c.info.pooling = p.pooling;
  c.info.from = std::string(kFrom);
  c.info.concurrency = 1;
  c.info.floor_hint = p.floor_hint;
  // An absent normalize becomes true here. Only unigram has a version text; a bpe profile leaves
  // it empty, so its tokenizer takes no part in the hash.
  c.info.handling = {.query_prefix = p.query_prefix,
                     .document_prefix = p.document_prefix,
                     .file = file,
                     .normalize = p.normalize.value_or(true),
                     .extra_inputs = p.extra_inputs,
                     .tokenizer = p.tokenizer == "unigram" ? "unigram-1" : ""};
  c.local.name = p.id;
  c.local.file = file;
  c.local.batch_texts = 8;
  c.local.pass_budget = 1;
  c.local.should_download = true;
  c.local.revision = p.revision;
  // The digests keep the profile's keys, such as "onnx/model_int8.onnx", unlike local.file, which
  // has lost the folder.
  c.local.sums = p.sha256;
  return c;
}

base::Result<void> CheckIdentity(std::string_view label, const ModelInfo& info) {
  if (info.dimensions <= 0) return base::Fail(base::Errorf("%s: dimensions must be positive", std::string(label)));
  if (info.max_tokens <= 0) return base::Fail(base::Errorf("%s: max tokens must be positive", std::string(label)));
  const auto& p = info.pooling;
  // Empty pooling passes here, although Validate refuses it in a profile.
  if (!p.empty() && p != "mean" && p != "cls" && p != "last" && p != "output") {
    return base::Fail(base::Errorf("%s is pooled %q, expected %q, %q, %q or %q", info.name, p, std::string("mean"),
                                   std::string("cls"), std::string("last"), std::string("output")));
  }
  return base::Ok();
}

}  // namespace quorl::plugins::engines_embeddings::backend::domain::model
