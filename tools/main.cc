// daruze: the command-line program over the library's C++ interface.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "check.h"
#include "commands.h"
#include "exit_code.h"
#include "gallery.h"
#include "salvage.h"

namespace {

constexpr const char* kLibraryHelp = "catalog file of the library (its archive is beside it, with the extension .CLH)";

}  // namespace

int main(int argc, char** argv) {
  using namespace daruze::tools;
  CLI::App app{"daruze: keeps libraries of named image files (a catalog and an LHarc archive)"};
  app.footer(kExitCodeHelp);
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "daruze " DARUZE_VERSION);

  std::string library, newLibrary, directory = ".";
  std::vector<std::string> files, names;
  std::string name;
  BlockOptions blocks;
  bool direct = false, force = false, all = false, json = false;

  auto command = [&](const char* verb, const char* help) {
    CLI::App* sub = app.add_subcommand(verb, help);
    sub->footer(kExitCodeHelp);
    sub->add_option("LIB", library, kLibraryHelp)->required();
    return sub;
  };
  constexpr const char* kDirectHelp =
      "change the files in place as the command goes (default: work on copies and commit at the end, "
      "so a failure leaves the library as it was)";

  CLI::App* create = command("create", "start a new, empty library");
  create->add_flag("--force", force, "replace a library that exists already");

  CLI::App* add = command("add", "add image files as entries, or replace the entries of their names");
  add->add_option("FILE", files, "image files; the entry name is the file's name (up to 12 characters)")
      ->required();
  add->add_option("--block1", blocks.block1File,
                  "file whose bytes are block 1 (it must begin with kind 1 or 2), or the data of the block "
                  "that --kind builds")
      ->check(CLI::ExistingFile);
  add->add_option("--block2", blocks.block2File, "file whose bytes are block 2")->check(CLI::ExistingFile);
  add->add_option("--kind", blocks.kind,
                  "build block 1 of this kind around the --block1 data: kind 1 puts a 16-byte head "
                  "(kind, host data, payload position) in front of it, kind 2 the kind word")
      ->check(CLI::IsMember({1, 2}));
  add->add_flag("--direct", direct, kDirectHelp);

  CLI::App* remove = command("remove", "remove entries");
  remove->add_option("NAME", names, "entry names")->required();
  remove->add_flag("--direct", direct, kDirectHelp);

  CLI::App* extract = command("extract", "recreate entries' image files from the archive");
  extract->add_option("NAME", names, "entry names (default: every entry)");
  extract->add_option("-C,--directory", directory, "directory to write the files into (made when missing)");

  CLI::App* list = command("list", "list the entries: ordinal, name, image size, block lengths, packed size");
  list->add_flag("--all", all, "show deleted records too");
  list->add_flag("--json", json, "write JSON for scripts");

  CLI::App* show = command("show", "show one entry's record and a hex dump of its blocks");
  show->add_option("NAME", name, "entry name")->required();

  CLI::App* check = command("check", "verify the catalog, the archive headers and every member; exit 1 on faults");

  CLI::App* gallery = command("gallery", "write a static HTML page of the pictures, DIR/index.html, with the images "
                                         "in DIR/images/; exit 1 when it notes faults");
  gallery->add_option("DIR", directory, "directory to write the page into (made when missing)")->required();
  gallery->add_flag("--force", force, "write into a directory that is not empty");
  CLI::App* salvage = command("salvage", "write every entry of a damaged library that can be recovered into a new "
                                         "library, and say of each entry why; exit 1 when any is lost");
  salvage->add_option("NEWLIB", newLibrary, "catalog file of the new library")->required();
  salvage->add_flag("--json", json, "write JSON for scripts");
  salvage->add_flag("--force", force, "replace a library that exists already at NEWLIB");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  WatchInterrupts();
  if (create->parsed()) return RunCreate(library, force);
  if (add->parsed()) return RunAdd(library, files, blocks, direct);
  if (remove->parsed()) return RunRemove(library, names, direct);
  if (extract->parsed()) return RunExtract(library, names, directory);
  if (list->parsed()) return RunList(library, all, json);
  if (show->parsed()) return RunShow(library, name);
  if (check->parsed()) return RunCheck(library);
  if (gallery->parsed()) return RunGallery(library, directory, force);
  if (salvage->parsed()) return RunSalvage(library, newLibrary, json, force);
  return kExitUsage;
}
