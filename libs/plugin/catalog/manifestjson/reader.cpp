/*
 * Turns the bytes of a manifest into a checked record. The bytes are parsed into a value tree,
 * which a walk guided by the protobuf descriptors prunes in place; the tree is written out again
 * as text, mapped to the protocol message and converted to the record. The stream, file and
 * in-memory readers meet in ReadBytes, which decodes first, then validates, then checks service
 * names. The order of the steps decides which error a manifest with several faults reports.
 */
#include "plugin/catalog/manifestjson/reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "base/format.h"
#include "base/json.h"
#include "platform/syserror.h"
#include "plugin/catalog/manifest/conflicts.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifestjson/internal.h"
#include "quorl/v1/manifest.pb.h"
#include "shared/note/yaml/literal_json.h"
#include "shared/protocol/json.h"

namespace quorl::plugin::catalog::manifestjson {

QUORL_DEFINE_ERROR(ErrTrailingData, kInvalidArgument, "unexpected data after the manifest")
QUORL_DEFINE_ERROR(ErrBadOptions, kInvalidArgument, "options must be a list of values or of objects with a value")
QUORL_DEFINE_ERROR(ErrBadHeadings, kInvalidArgument, "headings must be a list of whole numbers")

// Made from the slot entry's sentinel, whose code it takes.
const base::Error& ErrSlotOrderString() {
  static const base::Error err =
      base::Errorf("%w: the order of an entry must be a number, not a string", manifest::ErrInvalidSlotEntry());
  return err;
}

namespace {

namespace pb = google::protobuf;
using shared::note::yaml::Value;

// A slot order written as a string fails before anything else is judged: the
// mapping alone would take "3" for 3.
base::Result<void> CheckSlotOrders(const Value& top) {
  // Each level is looked into only if it has the expected shape; any other shape counts as no
  // slots here and is left to the later steps. An entry {"order": "3"} fails, {"order": 3} passes.
  const Value* contributes = top.is_map() ? top.Find("contributes") : nullptr;
  const Value* slots = contributes != nullptr && contributes->is_map() ? contributes->Find("slots") : nullptr;
  if (slots == nullptr || !slots->is_list()) return base::Ok();
  for (const Value& entry : slots->items()) {
    if (!entry.is_map()) continue;
    const Value* order = entry.Find("order");
    if (order != nullptr && order->is_string()) {
      return base::Fail(base::Errorf("%w: %q", ErrSlotOrderString(), order->string_value()));
    }
  }
  return base::Ok();
}

// A top-level key gets no leading dot: "" and "id" give "id", "a" and "b" give "a.b". Dots inside
// keys are not escaped, so a path is for messages and cannot be split back reliably.
std::string JoinPath(const std::string& prefix, const std::string& key) {
  return prefix.empty() ? key : prefix + "." + key;
}

// Matches the JSON name alone. A key spelled like the field's name in the schema, where the two
// differ, finds nothing and is pruned as unknown.
const pb::FieldDescriptor* FieldByJsonName(const pb::Descriptor* type, std::string_view name) {
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor* f = type->field(i);
    if (f->json_name() == name) return f;
  }
  return nullptr;
}

// Compares bytes, so "Z" sorts before "a". The sort is stable: members with equal keys would keep
// their relative order.
void SortMembers(Value& object) {
  Value::Members& members = object.mutable_members();
  std::stable_sort(members.begin(), members.end(),
                   [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; });
}

// The walk over the tree against the schema: prunes unknown keys and notes
// the first value of a kind its field cannot take. The mapping would take some
// of those (a string for a flag, one string for a list), which the format
// refuses.
class Pruner {
 public:
  explicit Pruner(const pb::Descriptor* top) : top_(top) {}

  // Both results follow the sorted walk, not the input: with unknown keys "z" and "a" written in
  // that order, "a" is noted first.
  std::vector<std::string> dropped;
  base::Error wrong_kind;

  // A top value that is not an object passes through unchanged and sets no wrong_kind; it is left
  // to the mapping.
  void Top(Value& value) { Message(value, top_, ""); }

  // Drops the keys that name no field of type, depth first, keys in byte order.
 private:
  // Does nothing to a value that is not an object, so a caller that wants this reported must call
  // Expect first.
  void Message(Value& value, const pb::Descriptor* type, const std::string& prefix) {
    if (!value.is_map()) return;
    SortMembers(value);
    Value::Members kept;
    for (Value::Member& member : value.mutable_members()) {
      const std::string path = JoinPath(prefix, member.first);
      const pb::FieldDescriptor* field = FieldByJsonName(type, member.first);
      if (field == nullptr) {
        // One path stands for the whole subtree; nothing below an unknown key is visited or noted.
        dropped.push_back(path);
        continue;
      }
      // Must come before the move: the recursion edits the member's value in place, and the pruned
      // value is what kept has to receive.
      Field(member.second, field, path);
      kept.push_back(std::move(member));
    }
    value.mutable_members() = std::move(kept);
  }

  void Field(Value& v, const pb::FieldDescriptor* field, const std::string& path) {
    // Holds for the field as a whole, lists and maps included. A null inside a list goes to One
    // instead, where a list of strings refuses it.
    if (v.is_null()) return;  // absent
    // Asked before is_repeated, because protobuf reports map fields as repeated too; the other way
    // round an object would be refused for not being an array.
    if (field->is_map()) {
      if (!Expect(v.is_map(), v, path, "an object")) return;
      SortMembers(v);
      const pb::FieldDescriptor* of = field->message_type()->map_value();
      // The keys of a map field are data, not field names, so none is pruned; only the values are
      // judged.
      for (Value::Member& entry : v.mutable_members()) One(entry.second, of, path + "." + entry.first);
    } else if (field->is_repeated()) {
      if (!Expect(v.is_list(), v, path, "an array")) return;
      Value::Items& items = v.mutable_items();
      for (size_t i = 0; i < items.size(); ++i) One(items[i], field, base::Sprintf("%s[%d]", path, i));
    } else {
      One(v, field, path);
    }
  }

  // One value of a field (one element of a list, one value of a map).
  void One(Value& value, const pb::FieldDescriptor* field, const std::string& path) {
    switch (field->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_STRING:
        Expect(value.is_string(), value, path, "a string");
        return;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        Expect(value.is_bool(), value, path, "true or false");
        return;
      // A quoted number passes here, which is why slot orders need their own check beforehand.
      case pb::FieldDescriptor::CPPTYPE_INT32:
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        // The mapping judges the number, also one written as a string.
        Expect(value.is_int() || value.is_float() || value.is_string(), value, path, "a number");
        return;
      case pb::FieldDescriptor::CPPTYPE_MESSAGE:
        break;
      default:
        return;
    }
    const pb::Descriptor* type = field->message_type();
    // Comparing pointers works because the walk starts at a generated descriptor, and a generated
    // type has a single descriptor object.
    if (type == pb::Value::descriptor()) return;  // any JSON value
    // Goes by type alone: any ListValue field reached here has its items pruned as setting
    // options, so a new field of this type with other contents would lose keys.
    if (type == pb::ListValue::descriptor()) {
      if (!Expect(value.is_list(), value, path, "an array")) return;
      Value::Items& items = value.mutable_items();
      // Option items are free values to the mapping: pruned here, judged
      // by the option converter.
      const bool was = checking_;
      // Unknown keys are still dropped while this is off, for instance as "options[0].x"; only the
      // noting of wrong kinds stops. The old value is put back afterwards, not plain true, so that
      // a list inside another such list would not switch checking on early.
      checking_ = false;
      for (size_t i = 0; i < items.size(); ++i) {
        Message(items[i], quorl::v1::ManifestSettingOption::descriptor(), base::Sprintf("%s[%d]", path, i));
      }
      checking_ = was;
      return;
    }
    // Message types of other packages are left whole, neither pruned nor checked.
    if (type->file()->package() != "quorl.v1") return;
    if (!Expect(value.is_map(), value, path, "an object")) return;
    Message(value, type, path);
  }

  // Returns fits even when nothing is recorded, so callers stop descending into a value of the
  // wrong shape. Only the first misfit is kept, as in "decode quorl.v1.Manifest from JSON: a.b[2]:
  // want a string, got a number".
  bool Expect(bool fits, const Value& value, const std::string& path, std::string_view want) {
    if (fits || !checking_) return fits;
    if (!wrong_kind) {
      wrong_kind = base::Errorf("decode %s from JSON: %s: want %s, got %s", top_->full_name(), path, want,
                                KindName(value));
    }
    return false;
  }

  static std::string_view KindName(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::kNull:
        return "null";
      case Value::Kind::kBool:
        return "a flag";
      case Value::Kind::kInt:
      case Value::Kind::kFloat:
        return "a number";
      case Value::Kind::kString:
        return "a string";
      case Value::Kind::kList:
        return "an array";
      case Value::Kind::kMap:
        return "an object";
    }
    return "a value";
  }

  const pb::Descriptor* top_;
  bool checking_ = true;
};

base::Result<Manifest> ReadOpen(platform::File file, std::string_view name) {
  auto fail = [](base::Error err) { return base::Fail(base::Wrap(err, "decode manifest")); };
  auto st = file.Stat();
  if (!st) return fail(st.error());
  if (!S_ISREG(st->st_mode)) return fail(base::Errorf("file %q is not a regular file", name));
  // The size is clamped because a negative one would become huge as size_t. The limit is judged
  // below on the bytes read, not on this size, which may be outdated by then.
  auto bytes = file.ReadAtMost(kMaxManifestBytes, static_cast<size_t>(std::max<off_t>(st->st_size, 0)));
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kMaxManifestBytes) {
    return fail(base::Errorf("file %q is larger than %d bytes", name, kMaxManifestBytes));
  }
  // Not passed through fail: ReadBytes already prefixes decoding errors and leaves validation
  // issues bare. A failed close turns even a good manifest into an error.
  auto manifest = ReadBytes(*bytes);
  auto closed = file.Close();
  if (!closed) {
    if (!manifest) return base::Fail(base::Join({manifest.error(), closed.error()}));
    return base::Fail(closed.error());
  }
  return manifest;
}

}  // namespace

namespace internal {

base::Result<Canonical> Canonicalize(std::string_view bytes) {
  QUORL_ASSIGN_OR_RETURN(auto first, shared::note::yaml::ReadLiteralJsonPrefix(bytes));
  // Runs on the unpruned tree and ahead of the trailing-data check, so a string order is the error
  // reported when both faults are present.
  QUORL_RETURN_IF_ERROR(CheckSlotOrders(first.value));
  Pruner pruner(quorl::v1::Manifest::descriptor());
  pruner.Top(first.value);
  // White space may follow the value. In {"id":"a"} x the value ends at 10 and the skip stops at
  // 11, short of the size 12, so it fails.
  if (base::SkipJsonSpace(bytes, first.end) != bytes.size()) return base::Fail(ErrTrailingData());
  Canonical out;
  out.dropped = std::move(pruner.dropped);
  out.wrong_kind = std::move(pruner.wrong_kind);
  QUORL_RETURN_IF_ERROR(shared::note::yaml::AppendLiteralJson(out.text, first.value, /*sort_keys=*/true));
  return out;
}

}  // namespace internal

base::Result<Manifest> Decode(std::string_view bytes) {
  QUORL_ASSIGN_OR_RETURN(internal::Canonical canonical, internal::Canonicalize(bytes));
  // Must precede the mapping, which would accept some of these values and hide the error.
  if (canonical.wrong_kind) return base::Fail(canonical.wrong_kind);
  quorl::v1::Manifest message;
  QUORL_RETURN_IF_ERROR(
      shared::protocol::FromJson(canonical.text, message, shared::protocol::UnknownFields::kRefuse));
  QUORL_ASSIGN_OR_RETURN(Manifest m, internal::NewManifest(message));
  m.Warnings.reserve(canonical.dropped.size());
  for (const std::string& path : canonical.dropped) m.Warnings.push_back(base::Sprintf("unknown key %q", path));
  return m;
}

std::vector<base::Error> ListServiceNameIssues(const Manifest& m) {
  std::vector<base::Error> out;
  std::vector<std::string> served(manifest::kPluginServedServices.begin(), manifest::kPluginServedServices.end());
  std::string joined;
  for (const std::string& s : served) joined += (joined.empty() ? "" : ", ") + s;
  for (const std::string& name : m.Services) {
    // The dot is part of the prefix: for the id "notes", "notes.sync" passes and "notesync" does
    // not.
    if (name == m.ID || name.starts_with(m.ID + ".")) continue;
    if (std::find(served.begin(), served.end(), name) != served.end()) continue;
    out.push_back(base::Errorf("%w: %q starts with neither the plugin id %q nor the name of a service a plugin may "
                               "serve (%s)",
                               manifest::ErrInvalidServiceName(), name, m.ID, joined));
  }
  return out;
}

// Sets no size limit of its own; Read and ReadOpen enforce theirs before calling. Service names
// are judged only once Validate has passed, so their issues never appear together with its own.
base::Result<Manifest> ReadBytes(std::string_view bytes) {
  auto decoded = Decode(bytes);
  if (!decoded) return base::Fail(base::Wrap(decoded.error(), "decode manifest"));
  if (base::Error invalid = manifest::Validate(*decoded)) return base::Fail(invalid);
  if (base::Error services = base::Join(ListServiceNameIssues(*decoded))) return base::Fail(services);
  return decoded;
}

base::Result<Manifest> Read(base::Reader& stream) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    auto n = stream.Read(buffer, sizeof buffer);
    if (!n) return base::Fail(base::Wrap(n.error(), "decode manifest"));
    if (*n == 0) break;
    // Tested before appending, so the buffer never grows past the limit of 4194304 bytes; a
    // manifest of exactly that size is accepted.
    if (bytes.size() + *n > kMaxManifestBytes) {
      return base::Fail(base::Errorf("decode manifest: the manifest is larger than %d bytes", kMaxManifestBytes));
    }
    bytes.append(buffer, *n);
  }
  return ReadBytes(bytes);
}

base::Result<Manifest> ReadFile(const std::string& path) {
  // Not blocking on open: a FIFO in place of the file must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Returned without the "decode manifest" prefix, unlike failures after the open.
  if (fd < 0) return base::Fail(platform::MakeSysError("open", path, errno));
  return ReadOpen(platform::File(fd, path), path);
}

base::Result<Manifest> ReadFileIn(const platform::RootedFolder& folder, std::string_view name) {
  QUORL_ASSIGN_OR_RETURN(platform::File file, folder.OpenFile(name, O_RDONLY | O_NONBLOCK));
  return ReadOpen(std::move(file), name);
}

}  // namespace quorl::plugin::catalog::manifestjson
