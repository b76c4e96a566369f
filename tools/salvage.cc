/*
 * Runs the salvage command: it checks the target, has Library::Salvage write what can be
 * recovered, then prints the report as lines or JSON and turns it into an exit code.
 * DeclareSalvage only registers the options and hands back a closure; RunSalvage does the work
 * once the command line has been parsed. A refusal or failure returns before anything of the
 * report is printed.
 */
#include "salvage.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <daruze/daruze.hpp>
#include <daruze/host.hpp>
#include <nlohmann/json.hpp>
#include <optional>

#include "names.h"
#include "progress.h"

namespace daruze::tools {
namespace {

// A name from a damaged file, as the other commands show names; a nameless member says so.
std::string ShownName(std::string_view name) { return name.empty() ? "(no name)" : Shown(name); }

const char* OutcomeWord(SalvageReport::Outcome outcome) {
  switch (outcome) {
    case SalvageReport::Outcome::Verified: return "verified";
    case SalvageReport::Outcome::Unverified: return "unverified";
    case SalvageReport::Outcome::Lost: return "lost";
  }
  // Reached only by a value outside the three enumerators.
  return "lost";
}

}  // namespace

ExitCode RunSalvage(const std::string& library, const std::string& newLibrary, bool json, bool force) {
  if (!force && host::WhatIs(newLibrary) != Folder::Holds::Nothing) {
    return Fail(newLibrary + ": exists already (--force replaces it)", kExitAccess);
  }
  // Both refusals come before Library::Salvage is called, so a target refused here costs no
  // salvage work.
  if (ExitCode code = RefuseUnwritableFolder(newLibrary); code != kExitOk) return code;
  SalvageReport report;
  Status status;
  {
    // Empty until `begin` delivers the totals the bar needs. The enclosing block ends its life
    // before a failed status or the report is printed, so the bar's line is wiped first.
    std::optional<Progress> progress;
    SalvageOptions options;
    options.replace = force;
    options.begin = [&](size_t members, uint64_t bytes) { progress.emplace("salvaging", members, bytes); };
    // Dereferences the optional, so `begin` must have been called before the first item is
    // reported.
    options.progress = [&](std::string_view name, uint64_t bytes) {
      progress->Begin(ShownName(name), bytes);
      progress->End();
    };
    status = Library::Salvage(library, newLibrary, report, options);
  }
  if (!status.ok()) return Fail(library, status);

  if (json) {
    nlohmann::json entries = nlohmann::json::array();
    // Each name goes in twice, as text and as its exact bytes: a single byte E9 gives U+00E9 under
    // "name" and "e9" under "nameHex".
    for (const SalvageReport::Item& item : report.entries) {
      entries.push_back({{"name", Latin1Text(item.name)}, {"nameHex", HexBytes(item.name)}, {"outcome", OutcomeWord(item.outcome)}, {"why", item.why}});
    }
    nlohmann::json document = {{"library", library},         {"newLibrary", newLibrary},
                                {"entries", entries},        {"damage", report.damage},
                                {"verified", report.verified}, {"unverified", report.unverified},
                                {"lost", report.lost}};
    // Paths come from the command line as they are, not always UTF-8.
    std::printf("%s\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    for (const SalvageReport::Item& item : report.entries) {
      std::printf("%s: %s%s: %s\n", ShownName(item.name).c_str(), item.outcome == SalvageReport::Outcome::Lost ? "" : "recovered, ",
                  OutcomeWord(item.outcome), item.why.c_str());
    }
    for (const std::string& damage : report.damage) std::printf("%s: %s\n", library.c_str(), damage.c_str());
    const size_t all = report.entries.size();
    std::printf("%s: %zu of %zu %s recovered into %s (%zu verified, %zu unverified), %zu lost\n", library.c_str(),
                report.recovered(), all, all == 1 ? "entry" : "entries", newLibrary.c_str(), report.verified,
                report.unverified, report.lost);
  }
  // The salvage itself went through if this point is reached, so an incomplete report gets its own
  // code instead of passing through Fail.
  return report.complete() ? kExitOk : kExitFaults;
}

Command DeclareSalvage(CLI::App& program) {
  struct Options {
    std::string library;
    std::string newLibrary;
    bool json = false;
    bool force = false;
  };
  // The parser writes into these fields after this function has returned. The closure's copy of
  // the pointer keeps them alive until the command has run.
  auto options = std::make_shared<Options>();
  CLI::App* command = DeclareCommand(program, "salvage",
                                     "write every entry of a damaged library that can be recovered into a new "
                                     "library, and say of each entry why; exit 1 when any is lost",
                                     options->library);
  command->add_option("NEWLIB", options->newLibrary, "catalog file of the new library")->required();
  command->add_flag("--json", options->json, "write JSON for scripts");
  command->add_flag("--force", options->force, "replace a library that exists already at NEWLIB");
  return {command, [options] { return RunSalvage(options->library, options->newLibrary, options->json, options->force); }};
}

}  // namespace daruze::tools
