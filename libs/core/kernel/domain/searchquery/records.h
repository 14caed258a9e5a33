// The query language's model: enumerations, the raw tree the parser makes,
// the normalised query, the catalog, documents and results, limits, and the
// records that search exchanges with the index and with plugins. Plain values
// that own their lists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/kernel/domain/modelcall/priority.h"
#include "core/kernel/domain/querydate/querydate.h"
#include "shared/note/domain/chunk.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::searchquery {

using shared::note::domain::ChunkID;
using shared::note::domain::LinkRole;
using shared::note::domain::Selector;
using shared::note::domain::SourceKind;
using querydate::Zone;

// ---- Enumerations, with fixed values.

enum class ValueType : int {
  kBool = 0,
  kString = 1,
  kInt = 2,
  kStringList = 3,
  kSearchResults = 4,
  kTimestamp = 5,
  kDyn = 6,
};

// "bool", "string", "int", "list(string)", "SearchResults", "timestamp",
// "dyn"; "unknown" for any other value.
std::string_view DisplayName(ValueType type);

// The number of a level enters the catalog revision.
enum class Level : int {
  kChunk = 0,     // selects passages
  kDocument = 1,  // selects or describes whole documents
};

enum class LinkDirection : int {
  kTo = 0,    // documents that link to the target
  kFrom = 1,  // documents the target links to
  kUp = 2,    // notes above the target
  kDown = 3,  // notes under the target
};

enum class Operator : int {
  kLeaf = 0,
  kAnd = 1,
  kOr = 2,
  kNot = 3,  // raw trees only
};

enum class LeafKind : int {
  kMeaning = 0,
  kWords = 1,
  kKinds = 2,
  kPathPrefix = 3,
  kAttribute = 4,
  kSet = 5,
  kCall = 6,
};

enum class Attribute : int {
  kTitle = 0,
  kNoteType = 1,
  kModified = 2,
  kSize = 3,
};

// There is no "not equal": != is a negated kEqual.
enum class Comparison : int {
  kEqual = 0,
  kLess = 1,
  kLessOrEqual = 2,
  kGreater = 3,
  kGreaterOrEqual = 4,
  kIn = 5,
  kHasItem = 6,  // "x" in property("k")
  kStartsWith = 7,
  kEndsWith = 8,
  kContains = 9,
  kPresent = 10,  // hasProperty, hasHeading
};

enum class ValueKind : int {
  kText = 0,
  kInt = 1,
  kDouble = 2,
  kBool = 3,
  kNull = 4,
  kDate = 5,  // the text of date(...), not yet read
  kTime = 6,  // a read instant; only the normaliser makes it
};

enum class StageKind : int {
  kRerank = 0,
  kTop = 1,
  kSortBy = 2,
};

// Which score the Score field of results carries.
enum class ScoreKind : int {
  kNone = 0,
  kMeaning = 1,
  kWords = 2,
  kFused = 3,
  kRerank = 4,
};

enum class SortKey : int {
  kScore = 0,
  kPath = 1,
  kTitle = 2,
  kModified = 3,
  kSize = 4,
};

// True for score, modified and size; false for path, title and any other value.
bool IsDescendingByDefault(SortKey key);

// ---- Positions and problems.

// Line and column from 1, columns in code points; zero means none.
struct Position {
  int Line = 0;
  int Column = 0;

  bool IsZero() const { return Line == 0 && Column == 0; }
  friend bool operator==(const Position&, const Position&) = default;
};

struct Problem {
  searchquery::Position Position;  // where the problem starts
  searchquery::Position End;    // the last character it marks; zero when it marks one point
  std::string Message;
  std::string Suggestion;  // empty when there is none

  friend bool operator==(const Problem&, const Problem&) = default;
};

struct RerankFailure {
  std::string ConnectionName;
  std::string Reason;

  friend bool operator==(const RerankFailure&, const RerankFailure&) = default;
};

// ---- Literals.

// Only the field Kind names is meaningful.
struct Value {
  ValueKind Kind = ValueKind::kText;
  std::string Text;  // for kDate the date text
  int64_t Int = 0;
  double Double = 0;
  bool Bool = false;
  base::Time Time;  // the instant of a kTime value
  searchquery::Position Position;

  friend bool operator==(const Value&, const Value&) = default;
};

// Sameness of literals: every field but the position, floats as numbers (NaN
// is never the same), instants whatever their zone.
bool IsSameValue(const Value& a, const Value& b);

// An argument of a plugin function call.
struct Argument {
  std::string Name;
  ValueType Type = ValueType::kString;  // kString, kInt or kBool
  std::string String;
  int64_t Int = 0;
  bool Bool = false;

  friend bool operator==(const Argument&, const Argument&) = default;
};

// One distinct plugin search-function call.
struct Call {
  std::string PluginID;
  std::string Function;
  std::vector<Argument> Arguments;
  searchquery::Position Position;
  bool IsPositive = false;

  friend bool operator==(const Call&, const Call&) = default;
};

// ---- The raw tree the parser hands to the normaliser.

struct RawLeaf {
  LeafKind Kind = LeafKind::kMeaning;
  std::string Text;  // meaning, words, or the heading of hasHeading
  std::vector<std::string> Kinds;
  std::string Prefix;
  searchquery::Attribute Attribute = searchquery::Attribute::kTitle;
  searchquery::Comparison Comparison = searchquery::Comparison::kEqual;
  std::vector<Value> Operands;
  std::string Function;  // the function of a set leaf
  std::string Key;       // the property key
  std::string Target;    // the link target
  std::string LinkType;  // empty for any
  struct Call Call;
  searchquery::Position Position;

  friend bool operator==(const RawLeaf&, const RawLeaf&) = default;
};

struct RawArg {
  std::string Text;
  int64_t Number = 0;
  bool IsInt = false;  // an integer literal rather than a text
  searchquery::Position Position;

  friend bool operator==(const RawArg&, const RawArg&) = default;
};

struct RawStage {
  std::string Name;
  std::vector<RawArg> Args;
  searchquery::Position Position;

  friend bool operator==(const RawStage&, const RawStage&) = default;
};

struct RawNode {
  searchquery::Operator Operator = searchquery::Operator::kLeaf;
  std::vector<RawNode> Children;
  RawLeaf Leaf;                  // when Op is kLeaf
  std::vector<RawStage> Stages;  // only the root's count

  friend bool operator==(const RawNode&, const RawNode&) = default;
};

// ---- The normalised query.

// Only the fields of its kind are meaningful; other index fields are 0.
struct Leaf {
  LeafKind Kind = LeafKind::kMeaning;
  int ConditionIndex = 0;
  int CallIndex = 0;
  std::vector<std::string> Kinds;
  std::string Prefix;
  searchquery::Attribute Attribute = searchquery::Attribute::kTitle;
  searchquery::Comparison Comparison = searchquery::Comparison::kEqual;
  std::vector<Value> Operands;  // dates already read into kTime
  int SetIndex = 0;
  searchquery::Position Position;

  // True for meaning and words leaves.
  bool IsChunkLevel() const { return Kind == LeafKind::kMeaning || Kind == LeafKind::kWords; }

  friend bool operator==(const Leaf&, const Leaf&) = default;
};

// An empty kAnd matches everything, an empty kOr nothing. Negation sits on
// leaves only.
struct Node {
  searchquery::Operator Operator = searchquery::Operator::kAnd;
  std::vector<Node> Children;
  struct Leaf Leaf;
  bool IsNegated = false;

  friend bool operator==(const Node&, const Node&) = default;
};

// One distinct meaning or words condition.
struct Condition {
  bool IsMeaning = false;
  std::string Text;  // exactly as written
  bool IsPositive = false;

  friend bool operator==(const Condition&, const Condition&) = default;
};

// One distinct property, hasProperty, hasHeading or link condition.
struct SetCondition {
  std::string Function;
  std::string Key;
  std::string Text;  // the heading of hasHeading
  searchquery::Comparison Comparison = searchquery::Comparison::kEqual;
  std::vector<Value> Operands;
  std::string Target;
  std::string LinkType;
  bool IsPositive = false;
  searchquery::Position Position;  // of its first occurrence

  friend bool operator==(const SetCondition&, const SetCondition&) = default;
};

struct RerankStage {
  std::string Query;
  std::string Instruction;  // may be empty
  int Window = 0;           // 0: the rerank window setting

  friend bool operator==(const RerankStage&, const RerankStage&) = default;
};

struct SortStage {
  SortKey Key = SortKey::kScore;
  bool IsDescending = false;

  friend bool operator==(const SortStage&, const SortStage&) = default;
};

struct Stage {
  StageKind Kind = StageKind::kTop;
  RerankStage Rerank;
  int Count = 0;  // of a top stage
  SortStage Sort;
  searchquery::Position Position;

  friend bool operator==(const Stage&, const Stage&) = default;
};

struct Query {
  Node Root;
  std::vector<Condition> Conditions;
  std::vector<SetCondition> Sets;
  std::vector<Call> Calls;
  std::vector<Stage> Stages;
  bool IsSearchResults = false;  // a meaning or words leaf anywhere

  bool HasStage(StageKind kind) const;
  friend bool operator==(const Query&, const Query&) = default;
};

// ---- The catalog.

struct Function {
  std::string Name;
  std::vector<ValueType> Args;
  std::vector<ValueType> OptionalArgs;  // may follow Args
  ValueType Result = ValueType::kBool;
  searchquery::Level Level = searchquery::Level::kChunk;
  bool IsVariable = false;  // used without a call, such as kind
  bool IsStage = false;     // a method of a result list, such as top
  std::vector<std::vector<ValueType>> Overloads;  // when set, replaces Args
  std::string Summary;
  std::string Description;
  std::string Example;
  std::string PluginID;  // empty for built-in functions
  std::vector<std::string> ArgNames;

  friend bool operator==(const Function&, const Function&) = default;
};

struct Catalog {
  std::vector<Function> Functions;

  // The first function of that name, byte for byte.
  std::optional<Function> FindFunction(std::string_view name) const;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

struct LinkFunction {
  std::string Name;
  LinkRole Role;  // empty for any role
  LinkDirection Direction = LinkDirection::kTo;
  bool IsTransitive = false;
  std::string Summary;
  std::string Description;
  std::string Example;

  friend bool operator==(const LinkFunction&, const LinkFunction&) = default;
};

// Chunks matching a prepared full-text expression.
struct WordQuery {
  std::string Expression;
  std::vector<std::string> Paths;  // exact paths; when set, the filters below are ignored
  std::vector<std::string> PathPrefixes;
  std::vector<SourceKind> SourceKinds;
  int64_t Limit = 0;

  friend bool operator==(const WordQuery&, const WordQuery&) = default;
};

struct WordMatch {
  ChunkID Chunk;
  double Score = 0;  // the negated bm25: higher is better
  // The chunk's place (the large chunk around it, its file and offsets), as
  // the index held it when it ranked the chunk; absent where the index does
  // not say, and then asked for apart.
  std::optional<shared::note::domain::SearchResult> Place;

  friend bool operator==(const WordMatch&, const WordMatch&) = default;
};

struct DocumentQuery {
  std::vector<std::string> PathPrefixes;
  std::vector<SourceKind> SourceKinds;
  std::vector<std::string> Paths;
  bool IsWithinPaths = false;  // only the sources at Paths
  std::string Recipe;
  int64_t Limit = 0;  // 0 or less: every source
  // Whether each document's ChunkCount is wanted; without it the count is
  // 0 and the listing reads no chunks.
  bool IsCounted = true;
  // Only the sources whose path sorts after it in byte order (empty: from
  // the first): where the previous page of a listing ended.
  std::string After;

  friend bool operator==(const DocumentQuery&, const DocumentQuery&) = default;
};

struct Document {
  std::string Path;
  std::string Title;
  shared::note::domain::SourceKind SourceKind;
  std::string Kind;
  int64_t ChunkCount = 0;
  std::string NoteType;
  base::Time ModifiedAt;
  int64_t Size = 0;
  std::vector<bool> IsInSet;       // one flag per set of the query
  std::vector<bool> MatchedCalls;  // one flag per function call of the query
  // One flag per condition of the query: the document's text matches that
  // words condition. Known only where a negated words condition is asked of
  // a whole document; empty otherwise.
  std::vector<bool> HasWords;

  friend bool operator==(const Document&, const Document&) = default;
};

// Byte range of a chunk in its document's text.
struct ChunkRange {
  ChunkID ID;
  int64_t Start = 0;
  int64_t Length = 0;

  friend bool operator==(const ChunkRange&, const ChunkRange&) = default;
};

// A result of the query language (the note model's plain-search hit shares the name).
struct SearchResult {
  struct Document Document;
  std::vector<ChunkRange> Chunks;  // empty: the whole file
  int64_t Start = 0;
  int64_t Length = 0;
  shared::note::domain::Selector Selector;
  std::string PlaceLabel;
  int64_t MatchLine = 0;
  std::string Text;
  std::string TextVersion;  // empty for a note's own text
  // Absent is not 0.
  std::optional<double> Score;
  std::optional<double> MeaningScore;
  std::optional<double> WordScore;
  std::optional<double> RerankScore;
  // A whole note whose excerpt is read only when its document is filled,
  // so that a query reads the texts of the results it keeps.
  bool IsTextPending = false;
  // A whole document as the evaluation listed it, title, time and size
  // included: filling the documents takes it as it is.
  bool IsDocumentListed = false;

  bool IsWholeFile() const { return Chunks.empty(); }
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

struct RerankReport {
  std::string ConnectionID;
  std::string ConnectionName;
  std::map<std::string, std::string> Options;  // the row options used
  int SentCount = 0;
  int ReusedCount = 0;

  friend bool operator==(const RerankReport&, const RerankReport&) = default;
};

struct SearchResults {
  std::vector<SearchResult> Results;
  searchquery::ScoreKind ScoreKind = searchquery::ScoreKind::kNone;
  double Floor = 0;  // the meaning floor applied
  int64_t Candidates = 0;
  std::vector<std::string> Warnings;
  std::vector<RerankReport> Reranks;

  friend bool operator==(const SearchResults&, const SearchResults&) = default;
};

// One passage against one condition.
struct ConditionScore {
  std::optional<double> Similarity;
  std::optional<double> WordScore;
  bool IsMatch = false;  // the passage matches the words condition

  friend bool operator==(const ConditionScore&, const ConditionScore&) = default;
};

struct RerankUnit {
  int ResultIndex = 0;
  int ChunkIndex = -1;  // -1: the whole result

  friend bool operator==(const RerankUnit&, const RerankUnit&) = default;
};

struct DocumentVectorQuery {
  std::vector<std::string> Paths;
  std::string Recipe;
  ChunkID After;  // empty: from the start
  int64_t Limit = 0;

  friend bool operator==(const DocumentVectorQuery&, const DocumentVectorQuery&) = default;
};

// The vectors of the small chunks of every source of one kind, read by the
// sources' index of kinds rather than path by path; at most Limit.
struct KindVectorQuery {
  SourceKind Kind;
  std::string Recipe;
  int64_t Limit = 0;

  friend bool operator==(const KindVectorQuery&, const KindVectorQuery&) = default;
};

// One stored vector of a small chunk with its source's path.
struct PathVector {
  std::string Path;
  ChunkID Chunk;
  std::vector<int8_t> Vector;  // the stored bytes, unchanged

  friend bool operator==(const PathVector&, const PathVector&) = default;
};

enum class PropertyKind : int {
  kNull = 0,
  kBool = 1,
  kInt = 2,
  kDouble = 3,
  kText = 4,
  kList = 5,
  kObject = 6,
};

// A frontmatter value; only the field its Kind names is set.
struct PropertyValue {
  PropertyKind Kind = PropertyKind::kNull;
  bool Bool = false;
  int64_t Int = 0;
  double Double = 0;
  std::string Text;
  std::vector<PropertyValue> Items;

  friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

struct PropertyEntry {
  std::string Path;
  PropertyValue Value;

  friend bool operator==(const PropertyEntry&, const PropertyEntry&) = default;
};

struct HeadingEntry {
  std::string Path;
  std::string Text;

  friend bool operator==(const HeadingEntry&, const HeadingEntry&) = default;
};

// ---- Evaluation inputs.

struct Limits {
  int MaxQueryBytes = 16384;
  int MaxConditions = 16;  // meaning and words; separately, set conditions
  int MaxConditionBytes = 8192;
  int MaxDepth = 32;
  int MaxPathPrefixes = 8;
  int CandidatesPerCondition = 300;
  int MaxCandidates = 1000;
  int MaxDocuments = 10000;
  int ExactScanChunks = 20000;
  int CoarseOversample = 8;
  int MaxCoarseCandidates = 4096;
  int MergeGapBytes = 200;
  int DefaultLimit = 20;
  int MaxLimit = 100;
  int MaxLinkDepth = 16;

  friend bool operator==(const Limits&, const Limits&) = default;
};

struct StageLimits {
  int RerankWindow = 60;       // documents a rerank stage orders when it names none
  int MaxReranked = 300;       // passages one rerank stage sends
  int MaxRerankedBytes = 4096; // bytes of one passage sent

  friend bool operator==(const StageLimits&, const StageLimits&) = default;
};

// Call index to the paths its plugin function found.
using FoundPaths = std::map<int, std::vector<std::string>>;

// Where the candidates of one condition may lie.
struct Scope {
  Node Predicate;  // a document-level condition
  std::vector<std::string> PathPrefixes;  // empty: anywhere
  std::vector<SourceKind> SourceKinds;    // empty: any
  std::vector<int> SetIndexes;            // sets the document must belong to

  friend bool operator==(const Scope&, const Scope&) = default;
};

struct Evaluation {
  shared::note::domain::Vault Vault;
  struct Query Query;
  std::vector<Scope> Scopes;  // one per condition
  FoundPaths Found;
  std::string Recipe;
  double Floor = 0;
  struct Limits Limits;
  querydate::Zone Zone;  // dates without an offset are read in it
};

struct Request {
  std::string Text;
  int Limit = 0;  // 0: the default
  modelcall::Priority Priority = modelcall::Priority::kBackground;
  std::function<void(const SearchResults&)> ReportPartial;  // may be empty
  std::string IndexGeneration;
};

// What a plugin search function is asked.
struct FunctionCall {
  std::string PluginID;
  std::string Function;
  std::vector<Argument> Arguments;
  std::string VaultID;
  std::string IndexGeneration;

  friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
};

struct FunctionAnswer {
  std::vector<std::string> Paths;
  int64_t EstimatedCount = 0;
  std::string Warning;

  friend bool operator==(const FunctionAnswer&, const FunctionAnswer&) = default;
};

}  // namespace quorl::core::kernel::domain::searchquery
