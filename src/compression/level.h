// How hard the compressor works. Every level writes a "-lh1-" stream that any decoder of the method
// reads; only the choice of items differs.
#pragma once

#include <cstdint>

namespace daruze::compression {

enum class Level : uint8_t {
  // The match trees: the longest match the trees find at each item, taken greedily. Its bytes are
  // the library's historical output for every input, and depend on the mirror bytes that earlier
  // compressions left behind.
  Exact,
  // Hash chains with a bounded search and one step of lazy matching.
  Fast,
  // A parse of each stretch of input that prices every item with the adaptive code as it stands.
  Best,
};

}  // namespace daruze::compression
