// A small C++ host of dar_uze: the same uses as host.c, through daruze/daruze.hpp.
//
//   daruze_host_cxx LIB.CLB add FILE...             add image files (made when LIB.CLB is missing)
//   daruze_host_cxx LIB.CLB list                    the live entries, with sizes, CRC and blocks
//   daruze_host_cxx LIB.CLB note NAME TEXT          set an entry's block 2 to TEXT
//   daruze_host_cxx LIB.CLB extract NAME DIR        recreate DIR/NAME from the library
//
// Built with the project, or on its own once the library is installed:
//
//   c++ host.cc $(pkg-config --cflags --libs dar_uze) -o daruze_host_cxx
#include <daruze/daruze.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int Failed(const char* what, const daruze::Status& status) {
  std::fprintf(stderr, "%s: %s\n", what, status.Describe().c_str());
  return 1;
}

// The entry name of a file: what follows its last "/".
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Add(const std::string& catalog, int count, char** files) {
  daruze::Library lib;
  if (daruze::Status s = lib.OpenOrCreate(catalog); !s.ok()) return Failed("open", s);
  // Block 2 carries the host's own note; block 1 stays empty.
  for (int i = 0; i < count; ++i) {
    const std::string note = "added by the C++ host";
    if (daruze::Status s = lib.AddFile(BaseName(files[i]), files[i], {.block1 = {}, .block2 = note}); !s.ok()) {
      return Failed(files[i], s);
    }
  }
  // Commit keeps the library open: the count below is the committed library's.
  if (daruze::Status s = lib.Commit(); !s.ok()) return Failed("commit", s);
  std::printf("%zu entries\n", lib.size());
  return lib.Close().ok() ? 0 : 1;
}

int List(const std::string& catalog) {
  daruze::Library lib;
  if (daruze::Status s = lib.Open(catalog, daruze::Mode::Read); !s.ok()) return Failed("open", s);
  daruze::EntryRange entries = lib.entries();
  for (const daruze::Entry& e : entries) {
    const std::string_view note(reinterpret_cast<const char*>(e.block2.data()), e.block2.size());
    std::printf("%-12s %8u bytes, %8u packed, %s, crc %04x, note \"%.*s\"\n", e.name.c_str(), e.imageSize,
                e.packedSize, e.method.c_str(), e.crc, static_cast<int>(note.size()), note.data());
  }
  if (!entries.status().ok()) return Failed("list", entries.status());
  return 0;
}

int Note(const std::string& catalog, const char* name, const char* text) {
  daruze::Library lib;
  if (daruze::Status s = lib.Open(catalog, daruze::Mode::Update); !s.ok()) return Failed("open", s);
  // Block 2 only: the image is not coded again and block 1 stays as it is.
  if (daruze::Status s = lib.SetBlocks(name, std::nullopt, std::string_view(text)); !s.ok()) return Failed(name, s);
  return lib.Close().ok() ? 0 : 1;
}

int Extract(const std::string& catalog, const char* name, const char* directory) {
  daruze::Library lib;
  if (daruze::Status s = lib.Open(catalog, daruze::Mode::Read); !s.ok()) return Failed("open", s);
  if (daruze::Status s = lib.ExtractTo(name, directory); !s.ok()) return Failed(name, s);
  daruze::Result<std::vector<std::byte>> image = lib.Read(name);
  if (!image) return Failed(name, image.status());
  std::printf("%s: %zu bytes\n", name, image->size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIB.CLB add FILE... | list | note NAME TEXT | extract NAME DIR\n", argv[0]);
    return 2;
  }
  const std::string catalog = argv[1];
  const std::string_view verb = argv[2];
  if (verb == "add") return Add(catalog, argc - 3, argv + 3);
  if (verb == "list" && argc == 3) return List(catalog);
  if (verb == "note" && argc == 5) return Note(catalog, argv[3], argv[4]);
  if (verb == "extract" && argc == 5) return Extract(catalog, argv[3], argv[4]);
  std::fprintf(stderr, "%s: unknown use\n", argv[0]);
  return 2;
}
