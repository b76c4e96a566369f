// list and show: a library's records, joined with their members in the archive.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "entry_text.h"
#include "names.h"
#include "patterns.h"

namespace daruze::tools {
namespace {

// The archive's headers, for the members of the records; a missing or unreadable archive is said
// once, and its records are shown without members.
ArchiveScan ScanMembers(const std::string& library, const Library& lib) {
  ArchiveScan scan;
  // The status is tested first, because `present` tells something only after a scan that
  // succeeded. Neither case is returned as a failure: RunList goes on and shows "-" or null where
  // a member's data would stand.
  if (Status status = lib.Scan(scan); !status.ok()) {
    Warn(library + ": the library's archive cannot be read: " + status.Describe());
  } else if (!scan.present) {
    Warn(library + ": the library's archive is missing; its entries cannot be extracted");
  }
  return scan;
}


// "-" keeps a header without the field apart from a CRC that is really zero, which prints as
// "0000". A value of 0xa3 prints as "00a3".
std::string CrcText(const Member& member) {
  if (!member.hasCrcField) return "-";
  char text[8];
  std::snprintf(text, sizeof text, "%04x", member.crc);
  return text;
}

struct ListOptions {
  std::string library;
  std::vector<std::string> names;
  bool all = false, json = false, long_ = false, human = false;
};

// Chooses the records first, then scans the archive once and finds each record's member by name.
// Arguments that matched nothing are held back and reported after the listing, so they neither
// stop nor interrupt it.
ExitCode RunList(const ListOptions& options) {
  const std::string& library = options.library;
  Library lib;
  if (Status status = OpenLibrary(library, Mode::Read, lib); !status.ok()) return Fail(library, status);
  std::vector<Entry> entries, shown;
  if (Status status = lib.Entries(entries); !status.ok()) return Fail(library, status);
  ExitCode result = kExitOk;
  // Without names the whole catalog is taken here. The loop below still runs and appends whatever
  // SelectEntries yields, so an empty argument list must yield no entries there, or records would
  // be listed twice.
  if (options.names.empty()) {
    for (const Entry& entry : entries) {
      if (options.all || !entry.deleted) shown.push_back(entry);
    }
  }
  std::vector<std::string> unmatched;
  for (const Pick& pick : SelectEntries(entries, options.names, options.all)) {
    if (!pick.matched) unmatched.push_back(pick.argument);
    shown.insert(shown.end(), pick.entries.begin(), pick.entries.end());
  }
  const ArchiveScan scan = ScanMembers(library, lib);
  // Declared after the scan it is built from, so it is destroyed before it.
  const MemberNames members(scan);

  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& entry : shown) {
      // method and packedSize start as null so that both keys are present in each item, even for a
      // deleted record or one without a member. JSON strings must be UTF-8, hence the Latin-1
      // conversion of the name; nameHex keeps its exact bytes.
      nlohmann::json item = {{"ordinal", entry.ordinal}, {"name", Latin1Text(entry.name)},
                             {"nameHex", HexBytes(entry.name)}, {"deleted", entry.deleted},
                             {"imageSize", entry.imageSize}, {"block1Length", entry.block1Length},
                             {"block2Length", entry.block2Length}, {"method", nullptr}, {"packedSize", nullptr}};
      // A deleted record is not looked up, so it gets no member even if the archive holds one
      // under its name.
      const Member* member = entry.deleted ? nullptr : members.Find(entry.name);
      if (member != nullptr) {
        item["method"] = Latin1Text(member->method);
        item["packedSize"] = member->packedSize;
      }
      if (options.long_) {
        // These two keys appear only with --long. Wrapping the value in json gives both arms of
        // the conditional one type, so that nullptr ends up as a JSON null.
        item["stamp"] = member != nullptr ? nlohmann::json(DosStampText(member->date, member->time)) : nullptr;
        item["crc"] = member != nullptr && member->hasCrcField ? nlohmann::json(member->crc) : nullptr;
      }
      list.push_back(item);
    }
    nlohmann::json document = {{"library", library}, {"entries", list}};
    // The library's path is the caller's text; a byte that is not UTF-8 there is replaced.
    std::printf("%s\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    // The name column is as wide as the widest name shown: a byte shown as \xHH takes four columns.
    size_t nameWidth = 12;
    // Measured on the text as shown, not on the stored bytes: a 12-byte name with one control byte
    // takes 11 + 4 = 15 columns and widens the column for each row.
    for (const Entry& entry : shown) nameWidth = std::max(nameWidth, ShownWidth(Shown(entry.name)));
    // The widths here and in the --long part must stay equal to those in the row formats below, or
    // the headings leave their columns.
    std::printf("%5s  %s  %10s  %7s  %7s  %10s  %6s", "#", PaddedTo("name", nameWidth).c_str(), "size", "block1",
                "block2", "packed", "ratio");
    if (options.long_) std::printf("  %-6s  %-19s  %4s", "method", "stamp", "crc");
    std::printf("\n");
    // Both totals count only entries that have a member, so an entry without one does not distort
    // the percentage. The number of entries in the last line still covers all that are shown.
    uint64_t original = 0, packed = 0;
    for (const Entry& entry : shown) {
      const Member* member = entry.deleted ? nullptr : members.Find(entry.name);
      const auto size = [&](uint64_t bytes) { return options.human ? HumanSize(bytes) : std::to_string(bytes); };
      std::string packedText = member ? size(member->packedSize) : "-";
      // The ratio is taken against the image size in the catalog record; ShowEntry takes it
      // against the original size in the member's header, so the two commands can differ where
      // those sizes do.
      std::string ratio = member ? Ratio(member->packedSize, entry.imageSize) : "-";
      // The block lengths are signed; going through uint32_t keeps a negative one from being
      // sign-extended to 64 bits, so -1 shows as 4294967295. The temporary strings behind c_str()
      // live until the call ends.
      std::printf("%5u  %s  %10s  %7s  %7s  %10s  %6s", static_cast<unsigned>(entry.ordinal),
                  PaddedTo(Shown(entry.name), nameWidth).c_str(), size(entry.imageSize).c_str(),
                  size(static_cast<uint32_t>(entry.block1Length)).c_str(),
                  size(static_cast<uint32_t>(entry.block2Length)).c_str(), packedText.c_str(), ratio.c_str());
      if (options.long_) {
        std::printf("  %-6s  %-19s  %4s", member ? Shown(member->method).c_str() : "-",
                    member ? DosStampText(member->date, member->time).c_str() : "-",
                    member ? CrcText(*member).c_str() : "-");
      }
      std::printf("%s\n", entry.deleted ? "  (deleted)" : "");
      if (member != nullptr) {
        original += entry.imageSize;
        packed += member->packedSize;
      }
    }
    if (options.human) {
      std::printf("%zu %s, %s packed into %s", shown.size(), shown.size() == 1 ? "entry" : "entries",
                  HumanSize(original).c_str(), HumanSize(packed).c_str());
    } else {
      std::printf("%zu %s, %llu bytes packed into %llu", shown.size(), shown.size() == 1 ? "entry" : "entries",
                  static_cast<unsigned long long>(original), static_cast<unsigned long long>(packed));
    }
    // Left out when nothing was counted, which also avoids dividing by zero. 300 bytes packed from
    // 1200 give "(25.0%)".
    if (original > 0) std::printf(" (%.1f%%)", 100.0 * static_cast<double>(packed) / static_cast<double>(original));
    std::printf("\n");
  }
  for (const std::string& argument : unmatched) {
    ExitCode code = Fail(argument, Status::Of(Status::Kind::NoSuchEntry));
    // Each unmatched argument is reported, but the exit code stays that of the first.
    if (result == kExitOk) result = code;
  }
  return result;
}


// Looks up the members of entries one at a time, and says once why the archive cannot tell.
class MemberLookup {
 public:
  // Keeps references, not copies: the library's path and the open Library must outlive this
  // object, as they do in RunShow.
  MemberLookup(const std::string& library, const Library& lib) : library_(library), lib_(lib) {}
  // Null when the archive holds no member of the entry's name (or cannot be read).
  const Member* Find(const Entry& entry) {
    if (entry.deleted) return nullptr;
    Status status = lib_.FindMember(entry.name, member_);
    // The pointer leads to the one member_ that the next Find fills again, so use the result
    // before looking up another entry.
    if (status.ok()) return &member_;
    // A member that is simply absent gets no warning, since ShowEntry prints that itself. Other
    // failures concern the archive as a whole and would recur for each entry, so only the first is
    // reported.
    if (status.kind() != Status::Kind::NoSuchMember && !warned_) {
      warned_ = true;
      // A missing archive file shows up here as a failed call with ENOENT, and gets the same
      // wording that ScanMembers uses for it.
      if (status.kind() == Status::Kind::Failed && status.error() == ENOENT) {
        Warn(library_ + ": the library's archive is missing; its entries cannot be extracted");
      } else {
        Warn(library_ + ": the library's archive cannot be read: " + status.Describe());
      }
    }
    return nullptr;
  }

 private:
  const std::string& library_;
  const Library& lib_;
  Member member_;
  bool warned_ = false;
};

// One entry's record, its member and its blocks; the exit status of a block that cannot be read.
ExitCode ShowEntry(const Library& lib, MemberLookup& members, const Entry& entry) {
  // Both blocks are read before anything is printed, so an entry whose block cannot be read gives
  // an error and no half-written record.
  std::vector<uint8_t> block1, block2;
  if (Status status = lib.ReadBlock(entry, 1, block1); !status.ok()) return Fail(entry.name + ": block 1", status);
  if (Status status = lib.ReadBlock(entry, 2, block2); !status.ok()) return Fail(entry.name + ": block 2", status);

  std::printf("name        %s\n", Shown(entry.name).c_str());
  std::printf("ordinal     %u\n", static_cast<unsigned>(entry.ordinal));
  std::printf("image size  %u bytes\n", static_cast<unsigned>(entry.imageSize));
  std::printf("block 1     %d bytes, length field at offset %lld", entry.block1Length,
              static_cast<long long>(entry.block1Offset));
  if (!block1.empty()) std::printf(", kind %u", Block1Kind(block1));
  // The payload position is shown only for a block of kind 1 with at least 16 bytes; a shorter one
  // shows its kind alone.
  if (Block1Kind(block1) == 1 && block1.size() >= 16) {
    std::printf(", payload position %u", static_cast<unsigned>(Block1PayloadPosition(block1)));
  }
  // The newline in front ends the block 1 line, which was left open for its optional kind and
  // payload position.
  std::printf("\nblock 2     %d bytes, length field at offset %lld\n", entry.block2Length,
              static_cast<long long>(entry.block2Offset));
  if (const Member* member = members.Find(entry)) {
    std::printf("member      %s at offset %llu, %u bytes packed (%s), %s, attribute 0x%02x\n",
                Shown(member->method).c_str(), static_cast<unsigned long long>(member->offset),
                static_cast<unsigned>(member->packedSize), Ratio(member->packedSize, member->originalSize).c_str(),
                DosStampText(member->date, member->time).c_str(), member->attribute);
  } else {
    std::printf("member      none in the archive\n");
  }
  if (!block1.empty()) {
    std::printf("block 1 bytes:\n");
    std::fputs(HexDump(block1).c_str(), stdout);
  }
  if (!block2.empty()) {
    std::printf("block 2 bytes:\n");
    std::fputs(HexDump(block2).c_str(), stdout);
  }
  return kExitOk;
}

struct ShowOptions {
  std::string library;
  std::vector<std::string> names;
};

// Handles the arguments one after another and carries on past failures; the exit code is that of
// the first one.
ExitCode RunShow(const ShowOptions& options) {
  const std::string& library = options.library;
  // Checked before the library is opened, so one improper name ends the command before any entry
  // is shown.
  if (const std::string* name = FirstImproperName(options.names)) {
    return Fail(*name, Status::Of(Status::Kind::InvalidName));
  }
  Library lib;
  if (Status status = OpenLibrary(library, Mode::Read, lib); !status.ok()) return Fail(library, status);
  std::vector<Pick> picks;
  if (Status status = PickEntries(lib, options.names, false, picks); !status.ok()) return Fail(library, status);
  MemberLookup members(library, lib);

  ExitCode result = kExitOk;
  // Kept outside both loops, so the blank line also separates entries that come from different
  // arguments.
  bool first = true;
  for (const Pick& pick : picks) {
    ExitCode code = pick.matched ? kExitOk : Fail(pick.argument, Status::Of(Status::Kind::NoSuchEntry));
    for (const Entry& entry : pick.entries) {
      if (!first) std::printf("\n");
      first = false;
      // ShowEntry is called in the initializer, so it runs for each entry whatever code already
      // holds; the condition only decides whether its result is kept. Moving the call behind the
      // condition would skip the entries after a failure.
      if (ExitCode shown = ShowEntry(lib, members, entry); code == kExitOk) code = shown;
    }
    if (result == kExitOk) result = code;
  }
  return result;
}

}  // namespace

Command DeclareList(CLI::App& program) {
  // Shared with the returned lambda, because parsing fills these fields after this function has
  // returned.
  auto options = std::make_shared<ListOptions>();
  CLI::App* command = DeclareCommand(
      program, "list", "list the entries: ordinal, name, image size, block lengths, packed size", options->library);
  command->add_option("NAME", options->names, "entry names or patterns (* ? [...]; default: every entry)");
  command->add_flag("--all", options->all, "show deleted records too");
  command->add_flag("--long", options->long_, "add each member's method, stamp and CRC-16");
  // -h is taken for sizes, as ls and df take it; --help stays.
  command->set_help_flag("--help", "Print this help message and exit");
  // Must stay after set_help_flag: CLI11's help flag holds -h by default, and adding a name that
  // is already taken throws.
  command->add_flag("-h,--human-readable", options->human,
                    "sizes for people (4.7 kB, 1.4 MB, powers of 1000); --json always gives exact bytes");
  command->add_flag("--json", options->json,
                    "write JSON for scripts; each name is given as text (each byte as its Latin-1 character) "
                    "and as bytes in hex (nameHex)");
  return {command, [options] { return RunList(*options); }};
}

Command DeclareShow(CLI::App& program) {
  auto options = std::make_shared<ShowOptions>();
  CLI::App* command =
      DeclareCommand(program, "show", "show entries' records and hex dumps of their blocks", options->library);
  // Being required, an empty list is refused while parsing, so RunShow has no case for showing
  // everything, as RunList has.
  command->add_option("NAME", options->names, "entry names or patterns (* ? [...])")->required();
  return {command, [options] { return RunShow(*options); }};
}

}  // namespace daruze::tools
