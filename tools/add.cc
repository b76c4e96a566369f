// add: image files, or standard input, as entries.

#include <CLI/CLI.hpp>
#include <daruze/host.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <filesystem>
#include <system_error>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "commands.h"
#include "names.h"
#include "progress.h"

namespace daruze::tools {
namespace {

constexpr const char* kStandardInput = "-";

// What `add` puts into the blocks of each record it writes.
struct BlockOptions {
  std::string block1File;  // block 1 as it stands, or the data of a block built by `kind`
  std::string block2File;
  int kind = 0;            // 0: block 1 as the file holds it; 1 or 2: built around the file's bytes
};

struct AddOptions {
  std::string library;
  std::vector<std::string> files;
  BlockOptions blocks;
  std::string as;
  bool renamed = false;  // --as was given
  bool recursive = false;
  bool lastWins = false;  // two files of one entry name: the last one is stored
  bool direct = false;
  unsigned threads = 0;
  Level level = Level::Exact;
};

// A whole file's bytes; 0, or the error number.
int ReadFile(const std::string& path, std::vector<uint8_t>& bytes) { return host::ReadFile(path, bytes).error(); }

// Block 1 as `add` writes it: the file as it stands, or a block of the chosen kind around its bytes.
int BuildBlock1(const BlockOptions& options, std::vector<uint8_t>& block) {
  std::vector<uint8_t> data;
  if (!options.block1File.empty()) {
    if (int error = ReadFile(options.block1File, data); error != 0) return error;
  }
  if (options.kind == 0) {
    block = std::move(data);
    return 0;
  }
  // Kind 1: the kind word, 10 bytes of host data, the payload position (kept by the library), then
  // the payload. Kind 2: the kind word, then the data.
  block.assign(options.kind == 1 ? 16 : 2, 0);
  block[0] = static_cast<uint8_t>(options.kind);
  block.insert(block.end(), data.begin(), data.end());
  return 0;
}

// Whether `path` is a regular file this process may read: 0, or the error number (EISDIR for
// anything but a regular file).
int ReadableFile(const std::string& path, uint64_t& size) { return host::RegularFileSize(path, size).error(); }

// Names as entries compare them: the hash leaves out the bit that tells the cases of an ASCII
// letter apart, so names that compare equal hash alike.
struct NameHash {
  size_t operator()(const std::string& name) const {
    size_t hash = 0;
    for (char c : name) hash = hash * 131 + (static_cast<unsigned char>(c) | 0x20u);
    return hash;
  }
};
struct SameName {
  bool operator()(const std::string& a, const std::string& b) const { return SameEntryName(a, b); }
};

// The files of the folder `folder` and of the folders in it, sorted by path, for -r; a hidden file
// or folder (its name begins with ".", which no entry name may) is passed over, and links to folders
// are not followed. 0, or the error number of a folder that cannot be read.
int FilesIn(const std::string& folder, std::vector<std::string>& files, std::string& failed) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<std::string> found;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const std::string name = walk->path().filename().string();
    if (name.starts_with('.')) {
      if (walk->is_directory(error)) walk.disable_recursion_pending();
      continue;
    }
    if (!walk->is_directory(error)) found.push_back(walk->path().generic_string());
  }
  if (error) {
    failed = walk == fs::recursive_directory_iterator() ? folder : walk->path().generic_string();
    return error.value();
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return 0;
}

bool IsFolder(const std::string& path) { return host::WhatIs(path) == Folder::Holds::Folder; }

ExitCode RunAdd(const AddOptions& options) {
  const std::string& library = options.library;
  if (!options.direct) {
    if (ExitCode code = RefuseUnwritableFolder(library); code != kExitOk) return code;
  }
  std::vector<std::string> files;
  for (const std::string& file : options.files) {
    if (!options.recursive || !IsFolder(file)) {
      files.push_back(file);
      continue;
    }
    std::string failed;
    if (int error = FilesIn(file, files, failed); error != 0) {
      return Fail(failed + ": the folder cannot be read", Status::Of(Status::Kind::HostError, 0, error));
    }
  }
  if (options.recursive && options.renamed) return Fail("--as names one entry and cannot be given with -r", kExitUsage);
  // Every argument and file is looked at before the library is touched.
  if (options.renamed) {
    if (files.size() != 1) return Fail("--as names one entry: give one FILE (or - for standard input)", kExitUsage);
    if (!IsEntryName(options.as)) return Fail("--as " + options.as, Status::Of(Status::Kind::InvalidName));
  }
  std::vector<uint8_t> block1, block2;
  if (int error = BuildBlock1(options.blocks, block1); error != 0) {
    return Fail(options.blocks.block1File + ": cannot be read", Status::Of(Status::Kind::HostError, 0, error));
  }
  if (!options.blocks.block2File.empty()) {
    if (int error = ReadFile(options.blocks.block2File, block2); error != 0) {
      return Fail(options.blocks.block2File + ": cannot be read", Status::Of(Status::Kind::HostError, 0, error));
    }
  }
  const Blocks blocks{block1, block2};

  std::vector<uint8_t> input;  // standard input's image
  std::vector<Image> images;
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (const std::string& file : files) {
    Image image{options.renamed ? options.as : BaseName(file), file, {}, blocks};
    uint64_t size = 0;
    if (file == kStandardInput) {
      if (!options.renamed) return Fail("-: standard input needs an entry name: --as NAME -", kExitUsage);
      if (int error = host::ReadStandardInput(input, UINT32_MAX).error(); error != 0) {
        if (error == EFBIG) return Fail("standard input: larger than 4 GiB, too large for an entry", kExitFailed);
        return Fail("standard input: cannot be read", Status::Of(Status::Kind::HostError, 0, error));
      }
      image.path.clear();
      image.image = input;
      size = input.size();
    } else {
      if (int error = ReadableFile(file, size); error != 0) {
        if (error == EISDIR && IsFolder(file)) {
          return Fail(file + ": a folder, not an image file (-r adds the files in it)", kExitNotFound);
        }
        if (error == EISDIR) return Fail(file + ": not a readable regular file", kExitNotFound);
        return Fail(file + ": not a readable regular file", Status::Of(Status::Kind::HostError, 0, error));
      }
      if (!IsEntryName(image.name)) {
        return Fail(file + ": its name \"" + image.name + "\" cannot name an entry: " +
                        Status::Of(Status::Kind::InvalidName).Describe() +
                        (options.recursive ? "; rename the file, or add it alone with --as NAME"
                                           : "; --as NAME stores the file under another name"),
                    kExitUsage);
      }
      if (size > UINT32_MAX) return Fail(file + ": larger than 4 GiB, too large for an entry", kExitFailed);
    }
    total += size;
    sizes.push_back(size);
    images.push_back(std::move(image));
  }

  // Two files that would become one entry: the second would replace the first at once.
  {
    std::unordered_map<std::string, size_t, NameHash, SameName> first;
    bool clash = false;
    for (size_t i = 0; i < images.size(); ++i) {
      auto [at, inserted] = first.emplace(images[i].name, i);
      if (inserted) continue;
      clash = true;
      Warn(files[at->second] + " and " + files[i] + " would both be the entry " + images[i].name +
           (options.lastWins ? "; the last one is stored" : ""));
      at->second = i;
    }
    if (clash && !options.lastWins) {
      return Fail("nothing was added: two files would become one entry (--last-wins stores the last of them)",
                  kExitUsage);
    }
  }

  WatchInterrupts();
  Library lib;
  lib.SetLevel(options.level);
  if (Status status = OpenLibrary(library, options.direct ? Mode::Direct : Mode::Update, lib); !status.ok()) {
    return Fail(library, status);
  }
  std::vector<bool> replacing;
  {
    std::unordered_set<std::string, NameHash, SameName> named;
    Entry old;
    for (const Image& image : images) {
      replacing.push_back(!named.insert(image.name).second || lib.Find(image.name, old).ok());
    }
  }

  std::vector<std::string> done;
  const auto say = [&] {
    for (const std::string& line : done) Report(line);
  };
  // A command that stops leaves nothing in update mode; in direct mode the entries added before.
  const auto sayKept = [&] {
    if (lib.mode() == Mode::Direct) say();
  };
  {
    Progress progress("adding", images.size(), total);
    const size_t step = BatchSize(options.threads, images.size());
    for (size_t start = 0; start < images.size(); start += step) {
      if (Interrupted()) {
        sayKept();
        return Stopped(lib);
      }
      const size_t count = std::min(step, images.size() - start);
      size_t added = 0;
      const auto advance = [&](std::string_view name, uint64_t bytes) { progress.Done(std::string(name), bytes); };
      BatchResult batch = lib.Add(std::span<const Image>(images).subspan(start, count), BatchOptions(options.threads, advance));
      const Status& status = batch.status;
      added = batch.done;
      for (size_t i = start; i < start + added; ++i) {
        done.push_back(std::string(replacing[i] ? "replaced " : "added ") + Shown(images[i].name) + " (" +
                       std::to_string(sizes[i]) + " bytes)");
      }
      if (!status.ok()) {
        ExitCode code = Fail("add " + files[start + added] + ": " + Described(status), ExitCodeOf(status));
        sayKept();
        return Abandon(lib, code);
      }
    }
  }
  if (Interrupted()) {
    sayKept();
    return Stopped(lib);
  }
  if (ExitCode code = Finish(library, lib); code != kExitOk) return code;
  say();
  return kExitOk;
}

}  // namespace

Command DeclareAdd(CLI::App& program) {
  auto options = std::make_shared<AddOptions>();
  CLI::App* command = DeclareCommand(
      program, "add", "add image files as entries, or replace the entries of their names", options->library);
  command
      ->add_option("FILE", options->files,
                   "image files; the entry name is the file's name (up to 12 characters); - is standard input "
                   "(with --as)")
      ->required();
  command->add_flag("-r,--recursive", options->recursive,
                    "add the files in each FILE that is a folder, and in the folders in it, each under its file "
                    "name (hidden files, whose names begin with \".\", are passed over)");
  command->add_flag("--last-wins", options->lastWins,
                    "when two files would become one entry (names that differ only in letter case, or one name "
                    "in two folders), store the last one after a warning instead of refusing");
  CLI::Option* as = command->add_option("--as", options->as, "store the one FILE under this entry name");
  command->add_option("--block1", options->blocks.block1File,
                      "file whose bytes are block 1 (it must begin with kind 1 or 2), or the data of the block "
                      "that --kind builds");
  command->add_option("--block2", options->blocks.block2File, "file whose bytes are block 2");
  command
      ->add_option("--kind", options->blocks.kind,
                   "build block 1 of this kind around the --block1 data: kind 1 puts a 16-byte head "
                   "(kind, host data, payload position) in front of it, kind 2 the kind word")
      ->check(CLI::IsMember({1, 2}));
  static const std::map<std::string, Level> kLevels{
      {"exact", Level::Exact}, {"fast", Level::Fast}, {"best", Level::Best}};
  CLI::Option* level =
      command
          ->add_option_function<std::string>(
              "--level", [options](const std::string& name) { options->level = kLevels.at(name); },
              "how hard to compress: exact (the default: the library's own encoder, byte for byte), fast "
              "(several times faster, members a few percent larger) or best (the smallest members, a few "
              "times slower); every level writes \"-lh1-\" members")
          ->type_name("LEVEL")
          ->transform(CLI::IsMember(kLevels, CLI::ignore_case));
  CLI::Option* fast =
      command->add_flag_callback("-1", [options] { options->level = Level::Fast; }, "--level fast")->excludes(level);
  command->add_flag_callback("-9", [options] { options->level = Level::Best; }, "--level best")
      ->excludes(level)
      ->excludes(fast);
  DeclareDirect(*command, options->direct);
  DeclareJobs(*command, options->threads);
  return {command, [options, as] {
            options->renamed = as->count() > 0;
            return RunAdd(*options);
          }};
}

}  // namespace daruze::tools
