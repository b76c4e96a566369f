/*
 * Writes a library out as a static web page: index.html with a tile and a detailed view for each
 * live entry, and the images as files in a folder beside it. RunGallery drives the steps in a
 * fixed order: list the entries, scan the archive, verify, extract the images, then build the
 * page. What the steps learn is gathered in one Tile per entry, which the HTML functions turn into
 * text. Names and messages from the library go through Html on their way into the page. A damaged
 * entry still gets its tile, and the exit code tells of it.
 */
#include "gallery.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <daruze/daruze.hpp>
#include <filesystem>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "commands.h"
#include "entry_text.h"
#include "names.h"
#include "progress.h"

namespace daruze::tools {
namespace {

// The picture formats every browser draws, told by their first bytes.
enum class Picture { Bmp, Png, Gif, Jpeg, None };

// Goes by content alone, since an entry's name may carry any extension or none. Sizes are compared
// before memcmp, so an image shorter than a signature, even an empty one, is simply no match.
Picture PictureOf(std::span<const uint8_t> image) {
  auto starts = [&](std::string_view magic) {
    return image.size() >= magic.size() && std::memcmp(image.data(), magic.data(), magic.size()) == 0;
  };
  if (starts("BM")) return Picture::Bmp;
  // A string_view made from a literal ends at the first NUL; this form works because none of the
  // signatures here holds one.
  if (starts("\x89PNG\r\n\x1A\n")) return Picture::Png;
  if (starts("GIF87a") || starts("GIF89a")) return Picture::Gif;
  if (starts("\xFF\xD8\xFF")) return Picture::Jpeg;
  return Picture::None;
}

// The extension a file of this picture is written with.
const char* ExtensionOf(Picture picture) {
  switch (picture) {
    case Picture::Bmp: return ".bmp";
    case Picture::Png: return ".png";
    case Picture::Gif: return ".gif";
    case Picture::Jpeg: return ".jpg";
    case Picture::None: break;
  }
  return ".bin";
}

// Whether `extension` (lower case, with its dot) is one a browser takes for this picture.
bool ExtensionFits(Picture picture, std::string_view extension) {
  return picture != Picture::None && (extension == ExtensionOf(picture) ||
                                      (picture == Picture::Jpeg && extension == ".jpeg"));
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The name of an entry's image file under images/ (see gallery.h). `taken` holds the names given so
// far in lower case.
std::string ImageFileName(const Entry& entry, Picture picture, std::set<std::string>& taken) {
  std::string lower = Lower(entry.name);
  // A kept name goes into a URL as it stands, and Html does no percent-encoding, so only
  // characters that mean themselves in a path are let through; a # or % would break the link.
  // Testing the lower-case copy admits capitals too.
  bool plain = IsEntryName(entry.name) &&
               lower.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos;
  size_t dot = lower.rfind('.');
  // The insert comes last, so a name is taken only when it is really used. Lower case is compared
  // because some file systems treat A.png and a.png as one file: the second of them, with ordinal
  // 7, becomes ~7.png. So does a PNG image named x.bmp, whose extension does not fit.
  if (plain && dot != std::string::npos && ExtensionFits(picture, std::string_view(lower).substr(dot)) &&
      taken.insert(lower).second) {
    return entry.name;
  }
  // "~" is in no name kept above, and ordinals tell these apart.
  return "~" + std::to_string(entry.ordinal) + ExtensionOf(picture);
}

enum class Layout {
  Line,      // a name or a message: every control byte written \xHH
  Lines,     // block text in <pre>: tab, line feed and carriage return kept
  FileName,  // a file name of this system: UTF-8 where it is valid, else as a Line
};

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xC3 starts with 110, so two bytes. 0 marks a
    // byte that cannot start a sequence, such as a lone continuation byte.
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // 0xC0 and 0xC1 are refused because they could only spell ASCII in two bytes. The length test
    // keeps the loop below from reading past the end of a sequence that is cut off.
    if (length == 0 || (length == 2 && lead < 0xC2) || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Text for the page, fit for element content and quoted attribute values alike: each byte as its
// Latin-1 character, written as a reference where HTML gives it a meaning or it is not ASCII, so
// what the library holds reaches the page in ASCII.
std::string Html(std::string_view bytes, Layout layout = Layout::Line) {
  // Decided for the whole text, because the loop sees one byte at a time and cannot judge a
  // sequence. A single bad byte sends the entire name back to the Latin-1 treatment.
  bool utf8 = layout == Layout::FileName && IsUtf8(bytes);
  std::string html;
  html.reserve(bytes.size());
  char reference[16];
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '&': html += "&amp;"; continue;
      case '<': html += "&lt;"; continue;
      case '>': html += "&gt;"; continue;
      case '"': html += "&quot;"; continue;
      case '\'': html += "&#39;"; continue;
      default: break;
    }
    if (utf8 && byte >= 0x80) {
      html += c;
    } else if (layout == Layout::Lines && (byte == '\t' || byte == '\n' || byte == '\r')) {
      html += c;
    } else if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
      // Written as visible text because a reference would not do: browsers read references from
      // 0x80 to 0x9F as Windows-1252 characters. A line feed in a name comes out as \x0A.
      std::snprintf(reference, sizeof reference, "\\x%02X", byte);
      html += reference;
    } else if (byte >= 0xA0) {
      // Latin-1 codes equal the Unicode ones, so the byte's value serves as the reference's
      // number: 0xE9 stands for é.
      std::snprintf(reference, sizeof reference, "&#x%02X;", byte);
      html += reference;
    } else {
      html += c;
    }
  }
  return html;
}

// Whether a block reads as text: printable Latin-1 and line layout only.
bool IsPrintable(std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) {
    bool printable = (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0 || byte == '\t' || byte == '\n' || byte == '\r';
    if (!printable) return false;
  }
  return true;
}

// "6e 6f 74 65".
std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  char cell[4];
  for (uint8_t byte : bytes) {
    std::snprintf(cell, sizeof cell, "%02x", byte);
    if (!text.empty()) text += ' ';
    text += cell;
  }
  return text;
}

// The exit status of a failed system call's error number, read as the library reads it for its
// status words.
ExitCode ExitCodeOfError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kExitNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY: return kExitAccess;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kExitFull;
    case ENOMEM:
    case EMFILE:
    case ENFILE: return kExitResources;
    default: return kExitFailed;
  }
}

ExitCode FailWithError(const std::string& what, int error) {
  return Fail(what + ": " + std::strerror(error), ExitCodeOfError(error));
}

// Whether DIRECTORY may take a gallery: it is missing (and made later), empty, or `force` is given.
ExitCode PrepareDirectory(const std::string& directory, bool force) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(directory, error);
  // A status that cannot be read counts as missing too; the trouble is left to show when
  // OpenGalleryFolders makes or opens the directory.
  if (!std::filesystem::exists(status)) return kExitOk;
  if (!std::filesystem::is_directory(status)) return Fail(directory + ": exists already and is not a directory", kExitAccess);
  bool empty = std::filesystem::is_empty(directory, error);
  // Looked at before `empty` is used: is_empty gives false when it fails, and the directory would
  // wrongly be called not empty.
  if (error) return FailWithError(directory, error.value());
  // With `force` the old contents stay; nothing is cleared out first.
  if (!empty && !force) return Fail(directory + ": not empty (--force writes the gallery into it)", kExitAccess);
  return kExitOk;
}

// Makes DIRECTORY and DIRECTORY/images when missing and opens both, once: every file of the gallery
// goes into the folders opened, whatever becomes of their paths meanwhile. images/ must be a
// folder of DIR's own: a link there would carry the files elsewhere.
ExitCode OpenGalleryFolders(const std::string& directory, Folder& top, Folder& images) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return FailWithError(directory, error.value());
  if (Status status = top.Open(directory); !status.ok()) return FailWithError(directory, status.error());
  if (Status status = top.OpenChild("images", images); !status.ok()) {
    if (status.error() == ENOTDIR) return Fail(directory + "/images: exists already and is not a directory", kExitAccess);
    return FailWithError(directory + "/images", status.error());
  }
  return kExitOk;
}

// One live entry as the page shows it.
struct Tile {
  Entry entry;
  // Points into the scan, as `faults` points into the report, so RunGallery keeps both unchanged
  // until the page is built. Null when no member was found or the archive could not be scanned.
  const Member* member = nullptr;
  std::vector<const VerifyReport::Fault*> faults;
  Status extracted;         // of the image's extraction
  Picture picture = Picture::None;
  std::vector<uint8_t> head;  // the image's first bytes, for what is no picture
  std::string file;         // under images/, empty when nothing was extracted
};

// The first bytes of what is no picture that the full view dumps, and that its tile gives.
constexpr size_t kHeadBytes = 64;
// Cuts down what Tile::head already holds: 64 bytes make four rows of HexDump in the full view,
// and the tile gives the first 8 of them.
constexpr size_t kTileHeadBytes = 8;

// The policy lets no script run. Images may come from the page's own origin or from file:, for a
// page opened from disk, and inline styles are allowed because the style sheet is part of the
// page. The head is left open for the title and kStyle.
constexpr const char* kPageStart = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src 'self' file:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

// Closes the head and opens the body, so it must come after the title. The full views work without
// script: .full is hidden until its id is the target of the address, which a tile's link makes it,
// and the close link moves the target back to the tile.
constexpr const char* kStyle = R"(<style>
body { margin: 0; font: 14px/1.4 sans-serif; color: #222; background: #f4f4f2; }
header { padding: 1em 1.5em; background: #fff; border-bottom: 1px solid #ccc; }
h1 { margin: 0 0 .3em; font-size: 1.4em; }
.totals { margin: 0; }
.faults { margin: .5em 0 0; padding-left: 1.5em; color: #a00; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(11em, 1fr)); gap: 1em; padding: 1.5em; }
.tile { display: flex; flex-direction: column; padding: .5em; background: #fff; border: 1px solid #ccc;
  border-radius: 4px; color: inherit; text-decoration: none; overflow-wrap: anywhere; }
.tile:hover, .tile:focus { border-color: #36c; }
.tile.faulty { border-color: #c33; background: #fff4f4; }
.picture { display: flex; align-items: center; justify-content: center; height: 8em; background: #e8e8e6;
  margin-bottom: .4em; overflow: hidden; }
.picture img { width: 100%; height: 100%; object-fit: contain; image-rendering: pixelated; }
.picture .bytes { font: 12px monospace; padding: .3em; text-align: center; }
.name { font-weight: bold; }
.figures { color: #555; font-size: .9em; }
.note { color: #a00; font-weight: bold; }
.fault { color: #a00; font-size: .9em; }
.full { display: none; }
.full:target { display: block; position: fixed; inset: 0; overflow: auto; padding: 1.5em 2em;
  background: #fff; }
.full img { image-rendering: pixelated; border: 1px solid #ccc; }
.close { float: right; }
.full th { text-align: left; padding-right: 1em; vertical-align: top; font-weight: normal; color: #555; }
pre { background: #f4f4f2; padding: .5em; overflow-x: auto; white-space: pre-wrap; overflow-wrap: anywhere; }
</style>
</head>
<body>
)";

std::string Figures(const Tile& tile) {
  std::string text = HumanSize(tile.entry.imageSize);
  if (tile.member != nullptr) {
    // Measured against the catalog's size, while the full view's table uses the member's own
    // original size; in a damaged library the two can differ.
    text += ", " + HumanSize(tile.member->packedSize) + " packed (" +
            Ratio(tile.member->packedSize, tile.entry.imageSize) + ")";
  } else {
    text += ", no member";
  }
  return text;
}

std::string FaultLines(const Tile& tile) {
  std::string html;
  for (const VerifyReport::Fault* fault : tile.faults) {
    html += "<span class=\"fault\">" + Html(fault->what) + "</span>\n";
  }
  // An extraction failure is spelled out here only when verifying gave no fault, which keeps the
  // tile short. The full view lists both.
  if (!tile.extracted.ok() && tile.faults.empty()) {
    html += "<span class=\"fault\">" + Html(tile.extracted.Describe()) + "</span>\n";
  }
  return html;
}

// The tile and its full view link to each other by ordinal: tile-7 leads to #entry-7, whose close
// link leads back. The ids here and in FullViewHtml must change together.
std::string TileHtml(const Tile& tile) {
  std::string ordinal = std::to_string(tile.entry.ordinal);
  bool faulty = !tile.faults.empty() || !tile.extracted.ok();
  std::string html = "<a class=\"tile" + std::string(faulty ? " faulty" : "") + "\" id=\"tile-" + ordinal +
                     "\" href=\"#entry-" + ordinal + "\">\n<span class=\"picture\">";
  // A missing member is also a failed extraction, so it must be tested before the general case to
  // get its own words. The last two cases can count on an extracted image.
  if (tile.extracted.kind() == Status::Kind::NoSuchMember) {
    html += "<span class=\"note\">missing from the archive</span>";
  } else if (!tile.extracted.ok()) {
    html += "<span class=\"note\">damaged: the image cannot be extracted</span>";
  } else if (tile.picture != Picture::None) {
    html += "<img src=\"images/" + Html(tile.file) + "\" alt=\"" + Html(tile.entry.name) + "\">";
  } else {
    std::span<const uint8_t> head(tile.head.data(), std::min(tile.head.size(), kTileHeadBytes));
    html += "<span class=\"bytes\">no picture: " + HumanSize(tile.entry.imageSize);
    if (!head.empty()) html += "<br>" + HexBytes(head);
    html += "</span>";
  }
  html += "</span>\n<span class=\"name\">" + Html(tile.entry.name) + "</span>\n<span class=\"figures\">" +
          Figures(tile) + "</span>\n";
  // A failed extraction already has its note in the picture's place; this one marks an image that
  // came out although verifying found fault with the entry.
  if (tile.extracted.ok() && !tile.faults.empty()) {
    html += tile.faults.size() == 1 ? "<span class=\"note\">fault</span>\n" : "<span class=\"note\">faults</span>\n";
  }
  html += FaultLines(tile) + "</a>\n";
  return html;
}

// A block as text when its data (what follows the head of its kind) reads as text, else the whole
// block as the hex dump `show` gives.
std::string BlockHtml(std::span<const uint8_t> whole, std::span<const uint8_t> data) {
  // `whole` tells whether there is a block at all, `data` only whether it reads as text. A block
  // that is nothing but its head has empty `data` and is dumped in hex, head included.
  if (whole.empty()) return "<p>empty</p>\n";
  if (!data.empty() && IsPrintable(data)) {
    std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    return "<pre class=\"text\">" + Html(text, Layout::Lines) + "</pre>\n";
  }
  std::string dump = HexDump(whole);
  return "<pre class=\"hex\">" + Html(dump, Layout::Lines) + "</pre>\n";
}

// `html` goes in unchanged, so callers must already have put any text from the library through
// Html.
std::string Row(const char* field, const std::string& html) {
  return std::string("<tr><th>") + field + "</th><td>" + html + "</td></tr>\n";
}

std::string FullViewHtml(const Library& lib, const Tile& tile) {
  const Entry& entry = tile.entry;
  std::string ordinal = std::to_string(entry.ordinal);
  std::string image = "images/" + Html(tile.file);
  std::string html = "<section class=\"full\" id=\"entry-" + ordinal + "\">\n<a class=\"close\" href=\"#tile-" +
                     ordinal + "\">close</a>\n<h2>" + Html(entry.name) + "</h2>\n";
  if (tile.extracted.ok() && tile.picture != Picture::None) {
    html += "<p><a href=\"" + image + "\"><img src=\"" + image + "\" alt=\"" + Html(entry.name) + "\"></a></p>\n";
  }
  html += "<table>\n" + Row("ordinal", ordinal) + Row("image size", HumanSize(entry.imageSize) + " (" + std::to_string(entry.imageSize) + " bytes)");

  std::vector<uint8_t> block1, block2;
  // A block that cannot be read does not stop the page: its status is kept, and its description
  // takes the place of the contents further down.
  Status read1 = lib.ReadBlock(entry, 1, block1);
  Status read2 = lib.ReadBlock(entry, 2, block2);
  std::string block1Text = std::to_string(entry.block1Length) + " bytes, length field at offset " +
                           std::to_string(entry.block1Offset);
  int kind = static_cast<int>(Block1Kind(block1));
  std::span<const uint8_t> data1(block1);
  if (!block1.empty()) block1Text += ", kind " + std::to_string(kind);
  // The fixed offsets need 16 bytes: host data is bytes 2 to 11, and what may be shown as text
  // starts at 16. A shorter block of this kind goes without these figures, and `data1` stays the
  // whole block.
  if (kind == 1 && block1.size() >= 16) {
    block1Text += ", host data " + HexBytes(data1.subspan(2, 10)) + ", payload position " +
                  std::to_string(Block1PayloadPosition(block1));
    data1 = data1.subspan(16);
  } else if (kind == 2) {
    data1 = data1.subspan(2);
  }
  html += Row("block 1", block1Text);
  html += Row("block 2", std::to_string(entry.block2Length) + " bytes, length field at offset " +
                             std::to_string(entry.block2Offset));
  if (const Member* member = tile.member) {
    char attribute[8];
    std::snprintf(attribute, sizeof attribute, "0x%02x", member->attribute);
    html += Row("member", Html(member->method) + " at offset " + std::to_string(member->offset) + ", " +
                              std::to_string(member->packedSize) + " bytes packed (" +
                              Ratio(member->packedSize, member->originalSize) + "), " +
                              DosStampText(member->date, member->time) + ", attribute " + attribute);
  } else {
    html += Row("member", "none in the archive");
  }
  // `file` is empty when the extraction failed. A picture gets a link, other data only its path as
  // text.
  if (!tile.file.empty()) {
    html += Row("file", tile.picture != Picture::None ? "<a href=\"" + image + "\">" + image + "</a>" : image);
  }
  html += "</table>\n";
  if (!tile.faults.empty() || !tile.extracted.ok()) {
    html += "<h3>faults</h3>\n<ul>\n";
    for (const VerifyReport::Fault* fault : tile.faults) html += "<li>" + Html(fault->what) + "</li>\n";
    if (!tile.extracted.ok()) html += "<li>extraction: " + Html(tile.extracted.Describe()) + "</li>\n";
    html += "</ul>\n";
  }
  if (tile.extracted.ok() && tile.picture == Picture::None && !tile.head.empty()) {
    html += "<h3>first bytes of the image</h3>\n<pre class=\"hex\">" + Html(HexDump(tile.head), Layout::Lines) +
            "</pre>\n";
  }
  html += "<h3>block 1</h3>\n" +
          (read1.ok() ? BlockHtml(block1, data1) : "<p class=\"fault\">" + Html(read1.Describe()) + "</p>\n");
  html += "<h3>block 2</h3>\n" +
          (read2.ok() ? BlockHtml(block2, block2) : "<p class=\"fault\">" + Html(read2.Describe()) + "</p>\n");
  html += "</section>\n";
  return html;
}

std::string HeaderHtml(const std::string& library, const std::vector<Tile>& tiles, const VerifyReport& report) {
  uint64_t original = 0, packed = 0;
  for (const Tile& tile : tiles) {
    // Left out of both sums, so the ratio compares like with like. With entries of 1000 and 500
    // bytes and a 400-byte member for the first only, the header says 2 entries, 1.0 kB packed
    // into 400 bytes (40.0%).
    if (tile.member == nullptr) continue;
    original += tile.entry.imageSize;
    packed += tile.member->packedSize;
  }
  std::string title = Html(BaseName(library), Layout::FileName);
  std::string html = "<title>" + title + ": gallery</title>\n";
  html += kStyle;
  char ratio[32] = "";
  // With no members, or only empty images, there is nothing to divide by, and the ratio is left
  // out.
  if (original > 0) {
    std::snprintf(ratio, sizeof ratio, " (%.1f%%)", 100.0 * static_cast<double>(packed) / static_cast<double>(original));
  }
  html += "<header>\n<h1>" + title + "</h1>\n<p class=\"totals\">" + std::to_string(tiles.size()) +
          (tiles.size() == 1 ? " entry, " : " entries, ") + HumanSize(original) + " packed into " +
          HumanSize(packed) + ratio + "; ";
  size_t faults = report.faults.size();
  html += faults == 0 ? std::string("sound") : std::to_string(faults) + (faults == 1 ? " fault" : " faults");
  html += "</p>\n";
  if (faults > 0) {
    html += "<ul class=\"faults\">\n";
    // The whole report is listed, since a fault whose `where` matches no live entry has no tile to
    // appear on.
    for (const VerifyReport::Fault& fault : report.faults) {
      html += "<li><b>" + Html(fault.where) + "</b>: " + Html(fault.what) + "</li>\n";
    }
    html += "</ul>\n";
  }
  html += "</header>\n";
  return html;
}

}  // namespace

ExitCode RunGallery(const std::string& library, const std::string& directory, bool force) {
  Library lib;
  if (Status status = OpenLibrary(library, Mode::Read, lib); !status.ok()) return Fail(library, status);
  std::vector<Entry> entries;
  if (Status status = lib.Entries(entries); !status.ok()) return Fail(library, status);
  // Asked before verifying and extracting, so an unsuitable directory is refused before the long
  // work starts.
  if (ExitCode code = PrepareDirectory(directory, force); code != kExitOk) return code;
  ArchiveScan scan;
  // A failed scan or an absent archive does not end the run: the tiles keep a null member, and the
  // page shows them as having none.
  bool scanned = lib.Scan(scan).ok() && scan.present;
  const MemberNames members(scan);

  std::vector<Tile> tiles;
  uint64_t total = 0;
  for (const Entry& entry : entries) {
    if (entry.deleted) continue;
    // This reference is good only until the next emplace_back, which may move the tiles, so it is
    // not kept beyond one turn of the loop.
    Tile& tile = tiles.emplace_back();
    tile.entry = entry;
    if (scanned) tile.member = members.Find(entry.name);
    total += entry.imageSize;
  }

  VerifyReport report;
  {
    Progress progress("checking", tiles.size(), total);
    Status status = lib.Verify(report, 0, [&](std::string_view name, uint64_t bytes) {
      progress.Begin(std::string(name), bytes);
      progress.End();
    });
    if (!status.ok()) return Fail(library, status);
  }
  // Must wait until Verify has filled the report: the tiles take addresses of its faults, and a
  // vector that grew afterwards would leave them dangling.
  for (const VerifyReport::Fault& fault : report.faults) {
    for (Tile& tile : tiles) {
      if (SameEntryName(fault.where, tile.entry.name)) tile.faults.push_back(&fault);
    }
  }
  // The folders are made only below this point, so stopping here leaves the directory untouched.
  if (Interrupted()) return Fail("interrupted; no page is written", kExitInterrupted);

  const std::string images = directory + "/images";
  Folder top, imageFolder;
  if (ExitCode code = OpenGalleryFolders(directory, top, imageFolder); code != kExitOk) return code;
  size_t written = 0;
  {
    Progress progress("extracting", tiles.size(), total);
    std::set<std::string> taken;
    std::vector<uint8_t> image;
    for (Tile& tile : tiles) {
      if (Interrupted()) return Fail("interrupted; no page is written", kExitInterrupted);
      progress.Begin(tile.entry.name, tile.entry.imageSize);
      Result<std::vector<std::byte>> read = lib.Read(tile.entry.name);
      progress.End();
      // Kept whether the read worked or not. After a failed read, `picture`, `head` and `file`
      // stay at their initial values and the page gives the reason. A failed write, by contrast,
      // ends the run.
      tile.extracted = read.status();
      if (!read) continue;
      image.assign(ByteView(*read).u8().begin(), ByteView(*read).u8().end());
      tile.picture = PictureOf(image);
      tile.head.assign(image.begin(), image.begin() + static_cast<ptrdiff_t>(std::min(image.size(), kHeadBytes)));
      tile.file = ImageFileName(tile.entry, tile.picture, taken);
      if (Status status = imageFolder.WriteFile(tile.file, image); !status.ok()) {
        return FailWithError(images + "/" + tile.file, status.error());
      }
      ++written;
    }
  }

  // Built once the images are done, with index.html written last, so a run that stops earlier
  // writes no page pointing to images it never made.
  std::string page = kPageStart + HeaderHtml(library, tiles, report) + "<main class=\"grid\">\n";
  for (const Tile& tile : tiles) page += TileHtml(tile);
  page += "</main>\n";
  for (const Tile& tile : tiles) page += FullViewHtml(lib, tile);
  page += "</body>\n</html>\n";
  const std::span<const uint8_t> pageBytes(reinterpret_cast<const uint8_t*>(page.data()), page.size());
  if (Status status = top.WriteFile("index.html", pageBytes); !status.ok()) {
    return FailWithError(directory + "/index.html", status.error());
  }
  size_t faults = report.faults.size();
  std::printf("wrote %s/index.html: %zu %s, %zu %s, %zu %s\n", directory.c_str(), tiles.size(),
              tiles.size() == 1 ? "entry" : "entries", written, written == 1 ? "image" : "images", faults,
              faults == 1 ? "fault" : "faults");
  // Faults do not stop the run but turn its status to kExitFaults once the page is written. An
  // image that could not be extracted does the same, even when verifying found nothing. An empty
  // library without faults gives kExitOk, as 0 equals 0.
  return faults == 0 && written == tiles.size() ? kExitOk : kExitFaults;
}

Command DeclareGallery(CLI::App& program) {
  struct Options {
    std::string library;
    std::string directory;
    bool force = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = DeclareCommand(program, "gallery",
                                     "write a static HTML page of the pictures, DIR/index.html, with the images in "
                                     "DIR/images/; exit 1 when it notes faults",
                                     options->library);
  command->add_option("DIR", options->directory, "directory to write the page into (made when missing)")->required();
  command->add_flag("--force", options->force, "write into a directory that is not empty");
  return {command, [options] { return RunGallery(options->library, options->directory, options->force); }};
}

}  // namespace daruze::tools
