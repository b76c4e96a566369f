#include "patterns.h"

#include <algorithm>

namespace daruze::tools {
namespace {

bool SameByte(char a, char b) { return SameEntryName(std::string_view(&a, 1), std::string_view(&b, 1)); }

// The other case of an ASCII letter, as entry names compare; the byte itself for any other byte.
char OtherCase(char c) {
  const char flipped = static_cast<char>(c ^ 0x20);
  return SameByte(c, flipped) ? flipped : c;
}

// Matches `c` against the set that starts behind the "[" at `pattern[at]`. Returns false when the
// set has no closing "]", which makes the "[" a plain byte; else `next` is the position behind it.
bool MatchSet(std::string_view pattern, size_t at, char c, bool& matched, size_t& next) {
  size_t i = at + 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  const auto in = [](unsigned char low, unsigned char high, char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return low <= b && b <= high;
  };
  bool found = false;
  for (bool first = true; i < pattern.size(); first = false) {
    if (pattern[i] == ']' && !first) {
      matched = found != negated;
      next = i + 1;
      return true;
    }
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    char low = pattern[i++];
    char high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      i += 1;
      if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
      high = pattern[i++];
    }
    const auto l = static_cast<unsigned char>(low), h = static_cast<unsigned char>(high);
    found = found || in(l, h, c) || in(l, h, OtherCase(c));
  }
  return false;
}

}  // namespace

bool IsPattern(std::string_view argument) { return argument.find_first_of("*?[") != std::string_view::npos; }

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // A "*" that has been met is where the match goes back to, one byte further into the name, when
  // what follows it fails; only the last one need be kept.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      bool matched = false;
      size_t next = p + 1;
      if (c == '?') {
        matched = true;
      } else if (c == '\\' && p + 1 < pattern.size()) {
        matched = SameByte(pattern[p + 1], name[n]);
        next = p + 2;
      } else if (c != '[' || !MatchSet(pattern, p, name[n], matched, next)) {
        matched = SameByte(c, name[n]);
      }
      if (matched) {
        p = next;
        ++n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const std::string* FirstImproperName(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (!IsPattern(argument) && !IsEntryName(argument)) return &argument;
  }
  return nullptr;
}

std::vector<Pick> SelectEntries(const std::vector<Entry>& entries, const std::vector<std::string>& arguments,
                                bool deleted) {
  std::vector<Pick> picks;
  std::vector<bool> picked(entries.size(), false);
  for (const std::string& argument : arguments) {
    Pick pick{argument, false, {}};
    const bool pattern = IsPattern(argument);
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      const bool answers = pattern ? MatchesPattern(argument, entry.name) && (deleted || !entry.deleted)
                                   : !entry.deleted && SameEntryName(argument, entry.name);
      if (!answers) continue;
      pick.matched = true;
      if (!picked[i]) {
        picked[i] = true;
        pick.entries.push_back(entry);
      }
      if (!pattern) break;
    }
    picks.push_back(std::move(pick));
  }
  return picks;
}

Status PickEntries(const Library& lib, const std::vector<std::string>& arguments, bool deleted,
                   std::vector<Pick>& picks) {
  picks.clear();
  const bool plain = std::all_of(arguments.begin(), arguments.end(),
                                 [](const std::string& argument) { return !IsPattern(argument) && IsEntryName(argument); });
  if (!plain) {
    std::vector<Entry> entries;
    if (Status status = lib.Entries(entries); !status.ok()) return status;
    picks = SelectEntries(entries, arguments, deleted);
    return Status::Ok();
  }
  // A plain name picks the first live entry of its name, which is the first record of that name.
  std::vector<uint32_t> picked;
  for (const std::string& argument : arguments) {
    Pick pick{argument, false, {}};
    Entry entry;
    Status status = lib.Find(argument, entry);
    if (!status.ok() && status.kind() != Status::Kind::NoSuchEntry) return status;
    if (status.ok()) {
      pick.matched = true;
      if (std::find(picked.begin(), picked.end(), entry.ordinal) == picked.end()) {
        picked.push_back(entry.ordinal);
        pick.entries.push_back(entry);
      }
    }
    picks.push_back(std::move(pick));
  }
  return Status::Ok();
}

}  // namespace daruze::tools
