// The shared fixtures the format tests read.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace daruze::format::testing {

inline std::string PeerFixture(const std::string& name) {
  return std::string(DARUZE_SHARED_FIXTURES) + "/peer/" + name;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace daruze::format::testing
