// A C++ host of the installed library: it makes an empty library in the directory it is given,
// opens it again, and prints the version the header gives, which check_install.sh compares with
// the package's.
#include <daruze/daruze.hpp>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string catalog = std::string(argv[1]) + "/EMPTY.CLB";
  daruze::Library library;
  daruze::Status status = library.Create(catalog, {.replace = true});
  if (status.ok()) status = library.Close();
  std::vector<daruze::Entry> entries;
  if (status.ok()) status = library.Open(catalog, daruze::Mode::Direct);
  if (status.ok()) status = library.Entries(entries);
  if (!status.ok() || !entries.empty()) {
    std::fprintf(stderr, "cxx_host: %s, %zu entries\n", status.Describe().c_str(), entries.size());
    return 1;
  }
  std::printf("%d.%d.%d\n", DAR_UZE_VERSION_MAJOR, DAR_UZE_VERSION_MINOR, DAR_UZE_VERSION_PATCH);
  return 0;
}
