// Our decoding of the canonical text against an independent implementation
// of the JSON mapping over the same schema.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "plugin/catalog/manifestjson/internal.h"
#include "quorl/v1/manifest.pb.h"
#include "shared/protocol/connect/testing/node_peer.h"
#include "shared/protocol/json.h"

namespace quorl::plugin::catalog::manifestjson {
namespace {

namespace peer = shared::protocol::connect::testing;

const std::string kFolder = std::string(QUORL_SOURCE_DIR) + "/libs/plugin/catalog/manifestjson";

// Each character adds 6 bits and a byte is taken as soon as 8 are waiting. For TQ== the values 19
// and 16 make 1232 with 12 bits; shifting by 4 gives 77, the letter M. The first character outside
// the alphabet, such as the padding, ends the loop.
std::string Base64Decode(std::string_view in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) break;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// Gives equal messages equal bytes by fixing the order of map entries, so two messages can be
// compared as strings.
std::string Deterministic(const google::protobuf::Message& m) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  m.SerializeToCodedStream(&coded);
  // Hands back the unused part of the stream's buffer, so that out ends at the last byte written
  // before it is returned.
  coded.Trim();
  return out;
}

TEST(DifferentialTest, EveryFixtureDecodesAsTheIndependentMappingDoes) {
  peer::NodePeerPaths paths{kFolder + "/decode_peer.cjs", std::string(QUORL_SOURCE_DIR) + "/third_party/connect-node/node_modules",
                            QUORL_PROTO_DESCRIPTOR_SET};
  ASSERT_EQ(paths.Missing(), "");

  // These lists and wrong_kinds run in parallel: index i stands for the same fixture in all of
  // them, and for the peer's answer number i.
  std::vector<std::string> names, texts;
  std::vector<base::Error> wrong_kinds;
  for (const auto& entry : std::filesystem::directory_iterator(kFolder + "/testdata/manifests")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    auto canonical = internal::Canonicalize(s.str());
    if (!canonical) continue;  // refused before the mapping: nothing to compare
    names.push_back(entry.path().filename().string());
    texts.push_back(canonical->text);
    wrong_kinds.push_back(canonical->wrong_kind);
  }
  // Keeps the test from passing with nothing compared when the folder is empty or most fixtures
  // are refused early.
  ASSERT_GE(names.size(), 25u);

  peer::NodePeer node(paths, {paths.descriptor_set});
  ASSERT_TRUE(node.started());
  std::string input;
  // Quoting as a JSON string escapes line breaks inside a text, so one fixture stays one line.
  for (const std::string& text : texts) input += base::JsonString(text) + "\n";
  // The peer answers line by line; with every line written first, its
  // answers wait in the pipe (a few kilobytes, well within its buffer).
  ASSERT_TRUE(node.Send(input));
  node.CloseStdin();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i] + ": " + texts[i]);
    std::string line;
    ASSERT_TRUE(node.ReadLine(line));
    quorl::v1::Manifest ours;
    // A wrong kind noted by Canonicalize already counts as our refusal, so FromJson is then not
    // called.
    auto read = wrong_kinds[i] ? base::Result<void>(base::Fail(wrong_kinds[i]))
                               : shared::protocol::FromJson(texts[i], ours, shared::protocol::UnknownFields::kRefuse);
    if (line.starts_with("refused ")) {
      EXPECT_FALSE(read) << "the independent mapping refused it: " << line;
      continue;
    }
    ASSERT_TRUE(line.starts_with("ok ")) << line;
    ASSERT_TRUE(read) << read.error().Message();
    quorl::v1::Manifest theirs;
    ASSERT_TRUE(theirs.ParseFromString(Base64Decode(std::string_view(line).substr(3))));
    // Both sides are serialized again here, so a different field order in the peer's bytes does
    // not count as a difference.
    EXPECT_EQ(Deterministic(ours), Deterministic(theirs)) << ours.DebugString() << "\n---\n" << theirs.DebugString();
  }
  EXPECT_EQ(node.Wait(), 0);
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifestjson
