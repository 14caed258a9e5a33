// How model vectors are stored: one signed byte per dimension, a one-bit
// coarse form for the first pass of a search, and the similarity of a float
// query against stored bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shared/note/domain/words.h"

namespace quorl::core::kernel::domain::vector {

// The encoding name and scale that enter every vector recipe.
inline constexpr char kEncoding[] = "int8";
inline constexpr double kScale = 0.4;

// One component, widened to double: x / 0.4 * 127 rounded to the nearest
// integer with halves away from zero, clamped to -127..127; not a number
// gives 0. Components of a unit vector at about 0.3984 or more saturate.
int8_t Quantize(double x);

// Every component of a (unit) vector quantised, in order.
std::vector<int8_t> Bytes(std::span<const float> vector);

// The coarse form of a quantised vector: (n + 7) / 8 bytes, dimension k in bit
// 7 - k % 8 of byte k / 8, set where the stored byte is above 0.
std::vector<uint8_t> CoarseBits(std::span<const int8_t> quantized);

// The cosine between the query and the stored integers; the scale cancels,
// so the query need be neither normalised nor quantised. 0 on a length
// mismatch, empty input or a zero norm. Allocates nothing.
double SimilarityBytes(std::span<const float> query, std::span<const int8_t> stored);

// An opaque position in the index's walk over chunks that need vectors; only
// the index reads it.
using ChunkCursor = shared::note::domain::Word<struct ChunkCursorTag>;

// A vector as the index stores it.
struct Stored {
  shared::note::domain::ChunkID ChunkID;  // the index's chunk number in decimal
  std::vector<uint8_t> Hash;  // the chunk text's hash; equal texts share one vector
  std::string Recipe;         // the vector recipe it was made under
  std::string Kind;           // empty from the embedding pipeline
  std::vector<int8_t> Value;  // Bytes of the model's vector
  std::vector<uint8_t> Coarse;  // CoarseBits of Value

  friend bool operator==(const Stored&, const Stored&) = default;
};

}  // namespace quorl::core::kernel::domain::vector
