#include "salvage.h"

#include <sys/stat.h>

#include <cstdio>
#include <daruze/daruze.hpp>
#include <nlohmann/json.hpp>
#include <optional>

#include "progress.h"

namespace daruze::tools {
namespace {

// A name from a damaged file, safe to show: bytes outside printable ASCII, and the backslash, as
// \xNN.
std::string Shown(const std::string& name) {
  if (name.empty()) return "(no name)";
  std::string text;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return text;
}

const char* OutcomeWord(SalvageReport::Outcome outcome) {
  switch (outcome) {
    case SalvageReport::Outcome::Verified: return "verified";
    case SalvageReport::Outcome::Unverified: return "unverified";
    case SalvageReport::Outcome::Lost: return "lost";
  }
  return "lost";
}

}  // namespace

ExitCode RunSalvage(const std::string& library, const std::string& newLibrary, bool json, bool force) {
  struct stat st{};
  if (!force && stat(newLibrary.c_str(), &st) == 0) {
    return Fail(newLibrary + ": exists already (--force replaces it)", kExitAccess);
  }
  SalvageReport report;
  Status status;
  {
    std::optional<Progress> progress;
    SalvageOptions options;
    options.replace = force;
    options.begin = [&](size_t members, uint64_t bytes) { progress.emplace("salvaging", members, bytes); };
    options.progress = [&](std::string_view name, uint64_t bytes) {
      progress->Begin(Shown(std::string(name)), bytes);
      progress->End();
    };
    status = Library::Salvage(library, newLibrary, report, options);
  }
  if (!status.ok()) return Fail(library, status);

  if (json) {
    nlohmann::json entries = nlohmann::json::array();
    for (const SalvageReport::Item& item : report.entries) {
      entries.push_back({{"name", Shown(item.name)}, {"outcome", OutcomeWord(item.outcome)}, {"why", item.why}});
    }
    nlohmann::json document = {{"library", library},         {"newLibrary", newLibrary},
                                {"entries", entries},        {"damage", report.damage},
                                {"verified", report.verified}, {"unverified", report.unverified},
                                {"lost", report.lost}};
    // Paths come from the command line as they are, not always UTF-8.
    std::printf("%s\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    for (const SalvageReport::Item& item : report.entries) {
      std::printf("%s: %s%s: %s\n", Shown(item.name).c_str(), item.outcome == SalvageReport::Outcome::Lost ? "" : "recovered, ",
                  OutcomeWord(item.outcome), item.why.c_str());
    }
    for (const std::string& damage : report.damage) std::printf("%s: %s\n", library.c_str(), damage.c_str());
    const size_t all = report.entries.size();
    std::printf("%s: %zu of %zu %s recovered into %s (%zu verified, %zu unverified), %zu lost\n", library.c_str(),
                report.recovered(), all, all == 1 ? "entry" : "entries", newLibrary.c_str(), report.verified,
                report.unverified, report.lost);
  }
  return report.complete() ? kExitOk : kExitFaults;
}

}  // namespace daruze::tools
