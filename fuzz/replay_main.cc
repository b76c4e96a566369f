// Runs a fuzz target without libFuzzer: every file named on the command line, and every file in
// every directory named, is passed to LLVMFuzzerTestOneInput once, in name order. The seed corpora
// and the inputs of fixed crashes are replayed this way as ordinary tests, sanitizers included.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// An input from the machine's disk (the targets themselves work in memory).
std::vector<uint8_t> ReadInput(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    struct stat info;
    if (stat(argv[i], &info) != 0) {
      fprintf(stderr, "replay: no such input: %s\n", argv[i]);
      return 2;
    }
    if (!S_ISDIR(info.st_mode)) {
      inputs.push_back(argv[i]);
      continue;
    }
    std::vector<std::string> names;
    if (DIR* dir = opendir(argv[i])) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) inputs.push_back(std::string(argv[i]) + "/" + name);
  }
  for (const std::string& input : inputs) {
    std::vector<uint8_t> bytes = ReadInput(input);
    fprintf(stderr, "replay: %s (%zu bytes)\n", input.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  printf("replay: %zu inputs passed\n", inputs.size());
  return 0;
}
