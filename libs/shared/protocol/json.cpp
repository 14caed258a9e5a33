#include "shared/protocol/json.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/format.h"
#include "base/json.h"

namespace quorl::shared::protocol {

namespace {

namespace pb = google::protobuf;

constexpr const char* kTypeUrlPrefix = "type.googleapis.com";

// The compiled-in types as the JSON transcoder asks for them, each built
// from its descriptor once: the library's own calls build every type a
// message touches again on each call, which costs more than the transcoding
// of a small message. Only types the pool resolves are kept, so the cache is
// bounded by the compiled-in types whatever the input names.
class CachedTypes final : public pb::util::TypeResolver {
 public:
  CachedTypes() : inner_(pb::util::NewTypeResolverForDescriptorPool(kTypeUrlPrefix, pb::DescriptorPool::generated_pool())) {}

  pb::util::Status ResolveMessageType(const std::string& type_url, pb::Type* type) override {
    return Resolve(messages_, type_url, type,
                   [this](const std::string& url, pb::Type* into) { return inner_->ResolveMessageType(url, into); });
  }
  pb::util::Status ResolveEnumType(const std::string& type_url, pb::Enum* type) override {
    return Resolve(enums_, type_url, type,
                   [this](const std::string& url, pb::Enum* into) { return inner_->ResolveEnumType(url, into); });
  }

  static CachedTypes& Get() {
    static auto* types = new CachedTypes();  // never destroyed: used until exit
    return *types;
  }

 private:
  template <typename T, typename Build>
  pb::util::Status Resolve(std::unordered_map<std::string, std::unique_ptr<T>>& cache, const std::string& url,
                           T* into, Build build) {
    {
      std::shared_lock lock(mu_);
      if (auto it = cache.find(url); it != cache.end()) {
        into->CopyFrom(*it->second);
        return pb::util::Status();
      }
    }
    auto built = std::make_unique<T>();
    if (auto status = build(url, built.get()); !status.ok()) return status;
    into->CopyFrom(*built);
    std::unique_lock lock(mu_);
    cache.try_emplace(url, std::move(built));
    return pb::util::Status();
  }

  std::unique_ptr<pb::util::TypeResolver> inner_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<pb::Type>> messages_;
  std::unordered_map<std::string, std::unique_ptr<pb::Enum>> enums_;
};

bool Compiled(const pb::Message& message) {
  return message.GetDescriptor()->file()->pool() == pb::DescriptorPool::generated_pool();
}

std::string TypeUrl(const pb::Message& message) {
  return std::string(kTypeUrlPrefix) + "/" + message.GetDescriptor()->full_name();
}

}  // namespace

base::Result<std::string> ToJson(const google::protobuf::Message& message) {
  std::string out;
  google::protobuf::util::JsonPrintOptions options;
  // The same transcoding as MessageToJsonString, with the types kept.
  auto status = Compiled(message) ? pb::util::BinaryToJsonString(&CachedTypes::Get(), TypeUrl(message),
                                                                  message.SerializeAsString(), &out, options)
                                  : google::protobuf::util::MessageToJsonString(message, &out, options);
  if (!status.ok()) {
    return base::Fail(base::Errorf("encode %s as JSON: %s", message.GetTypeName(), std::string(status.message())));
  }
  return out;
}

base::Result<void> FromJson(std::string_view json, google::protobuf::Message& message, UnknownFields unknown) {
  message.Clear();
  // Our reader first: protobuf's takes time that grows with the square of
  // the nesting, and text that no peer writes (bare keys, single quotes,
  // trailing commas). Past it the text is standard JSON of bounded depth.
  if (auto scanned = base::ScanJsonValue(json); !scanned) {
    return base::Fail(base::Errorf("decode %s from JSON: %w", message.GetTypeName(), scanned.error()));
  }
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = unknown == UnknownFields::kIgnore;
  const google::protobuf::StringPiece input(json.data(), json.size());
  pb::util::Status status;
  if (Compiled(message)) {
    // The same transcoding as JsonStringToMessage, with the types kept.
    std::string binary;
    status = pb::util::JsonToBinaryString(&CachedTypes::Get(), TypeUrl(message), input, &binary, options);
    if (status.ok() && !message.ParseFromString(binary)) {
      status = pb::util::InvalidArgumentError("JSON transcoder produced invalid protobuf output.");
    }
  } else {
    status = google::protobuf::util::JsonStringToMessage(input, &message, options);
  }
  if (!status.ok()) {
    return base::Fail(base::Errorf("decode %s from JSON: %s", message.GetTypeName(), std::string(status.message())));
  }
  return base::Ok();
}

}  // namespace quorl::shared::protocol
