// help: the program's own help, for people (help [VERB]), for completion scripts (--commands,
// --options VERB) and as a manual page (--man), all made from the one declaration of each command
// so that none of them can drift from what the program takes.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <sstream>

#include "commands.h"

namespace daruze::tools {
namespace {

// RunHelp tests man, commands, optionsOf and verb in that order and answers the first one set, so
// `help --man list` writes the manual page and ignores the command name. With none set, it prints
// the help of the whole program.
struct HelpOptions {
  std::string verb;
  bool commands = false;
  bool man = false;
  std::string optionsOf;
};

// The commands a user may name, in the order they were declared (help itself last).
std::vector<const CLI::App*> Verbs(const CLI::App& program) {
  // The filter is what makes CLI11 return the declared subcommands; called without one,
  // get_subcommands gives only those parsed from the command line, which here would be help alone.
  return program.get_subcommands([](const CLI::App*) { return true; });
}

// Compares the name exactly, with no prefixes or change of case. Null means no such command, and
// both callers in RunHelp turn it into kExitUsage before using the pointer.
const CLI::App* VerbNamed(const CLI::App& program, const std::string& name) {
  for (const CLI::App* verb : Verbs(program)) {
    if (verb->get_name() == name) return verb;
  }
  return nullptr;
}

// Text for roff: a backslash doubled, a line that would begin with a control character guarded,
// and hyphens in options kept as hyphens (not dashes).
std::string Roff(const std::string& text) {
  std::string out;
  // Starts true because the text may be placed at the beginning of an output line, as the
  // descriptions in ManPage are.
  bool lineStart = true;
  for (char c : text) {
    // roff reads a line starting with "." or "'" as a request and would swallow it. The zero-width
    // \& in front makes it ordinary text, so ".CLH" at a line start becomes "\&.CLH".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    // Looks at the input character, not at what was appended, so only a real newline arms the
    // guard for the next character.
    lineStart = c == '\n';
  }
  return out;
}

// "-j, --jobs N", "LIB", "--force": an option as the synopsis and the option list show it.
std::string OptionText(const CLI::Option& option) {
  // A positional is shown by its bare name, with "..." when it takes more than one value; the
  // other options go on to the list of their names below.
  if (option.get_positional()) {
    std::string name = option.get_name(true, false);
    return option.get_items_expected_max() > 1 ? name + "..." : name;
  }
  std::string names = option.get_name(false, true);
  // CLI11 joins the names with bare commas. The search resumes two characters on, past the ", "
  // just written; resuming at the comma itself would find it again without end.
  // "-h,--human-readable" has its comma at 2, becomes "-h, --human-readable", and the search goes
  // on from 4.
  for (size_t comma = names.find(','); comma != std::string::npos; comma = names.find(',', comma + 2)) {
    names.replace(comma, 1, ", ");
  }
  // A flag takes no value and has a type size of 0, so the type name is added only to options that
  // expect a value.
  if (option.get_type_size_max() > 0) names += " " + option.get_type_name();
  return names;
}

// Walks the options twice, so that "[OPTIONS]" stands before the positionals whatever order they
// were declared in. For help itself this gives "daruze help [OPTIONS] [COMMAND]", the brackets
// around COMMAND marking it as not required.
std::string Synopsis(const CLI::App& verb) {
  std::string line = "daruze " + verb.get_name();
  bool any = false;
  for (const CLI::Option* option : verb.get_options()) {
    // --help alone does not count; otherwise a command with no options of its own would still show
    // "[OPTIONS]".
    if (option->get_positional() || option->get_name() == "--help") continue;
    any = true;
  }
  if (any) line += " [OPTIONS]";
  for (const CLI::Option* option : verb.get_options()) {
    if (!option->get_positional()) continue;
    const std::string name = OptionText(*option);
    line += option->get_required() ? " " + name : " [" + name + "]";
  }
  return line;
}

// Prints one kind per call: ManPage calls it twice for each command, so that arguments come before
// options, and once for the program's global options.
void PrintOptions(std::ostringstream& man, const CLI::App& app, bool positionals) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional() != positionals) continue;
    man << ".TP\n.B " << Roff(OptionText(*option)) << "\n" << Roff(option->get_description()) << "\n";
  }
}

// The manual page, daruze(1).
std::string ManPage(const CLI::App& program) {
  std::ostringstream man;
  man << ".TH DARUZE 1 \"\" \"daruze " DARUZE_VERSION "\" \"User Commands\"\n";
  man << ".SH NAME\ndaruze \\- keep libraries of named image files\n";
  // This markup is written in roff already and must not pass through Roff, which would double its
  // backslashes and print \fI as text. Only plain prose and text taken from the declarations go
  // through it.
  man << ".SH SYNOPSIS\n.B daruze\n[\\-q|\\-v]\n.I command\n[\\fIoptions\\fR] \\fILIB\\fR ...\n";
  man << ".br\n.B daruze help\n[\\fIcommand\\fR]\n";
  man << ".SH DESCRIPTION\n"
      << Roff("A library is two files: a catalog of records (a name of up to 12 characters, two blocks of "
              "the host's data and the image size), and beside it, with the extension .CLH, an archive whose "
              "members are the images, compressed with the -lh1- method. daruze makes, changes, lists, "
              "checks and mends such libraries; it uses nothing but the library's own interface.\n")
      << ".PP\n"
      << Roff("Commands that change a library work on copies and commit once at the end: a failure or an "
              "interrupt leaves the library as it was. With --direct they change the files in place. A "
              "command that only reads may run while another process holds the library for a change; it "
              "reads the library as last committed.\n");
  man << ".SH GLOBAL OPTIONS\n";
  PrintOptions(man, program, false);
  man << ".SH COMMANDS\n";
  for (const CLI::App* verb : Verbs(program)) {
    // The full stop is added after the description here, so a command's description is declared
    // without one.
    man << ".SS " << Roff(verb->get_name()) << "\n.B " << Roff(Synopsis(*verb)) << "\n.PP\n"
        << Roff(verb->get_description()) << ".\n";
    PrintOptions(man, *verb, true);
    PrintOptions(man, *verb, false);
  }
  // The section has its own .SH heading, so the text's first line is cut off by length: 13
  // characters, newline included. kExitCodeHelp must therefore begin with exactly "Exit
  // status:\n"; if that heading changes, change it here too.
  man << ".SH EXIT STATUS\n.nf\n" << Roff(std::string(kExitCodeHelp).substr(std::string_view("Exit status:\n").size()))
      << ".fi\n";
  man << ".SH EXAMPLES\n.nf\n"
      << Roff("daruze create parts.clb\n"
              "daruze add parts.clb photo.bmp logo.bmp\n"
              "daruze add -r parts.clb pictures/\n"
              "daruze list -h parts.clb\n"
              "daruze set parts.clb photo.bmp --block2 notes.txt\n"
              "daruze rename parts.clb photo.bmp front.bmp\n"
              "daruze extract parts.clb -C out\n"
              "daruze check parts.clb || daruze salvage parts.clb mended.clb\n")
      << ".fi\n";
  man << ".SH SEE ALSO\n"
      << Roff("The documents docs/program.md, docs/c-interface.md and docs/cxx-interface.md, and the file "
              "formats in docs/format.md, installed with the library.\n");
  return man.str();
}

ExitCode RunHelp(const CLI::App& program, const HelpOptions& options) {
  DescribeJobs();
  if (options.man) {
    std::fputs(ManPage(program).c_str(), stdout);
    return kExitOk;
  }
  if (options.commands) {
    for (const CLI::App* verb : Verbs(program)) std::printf("%s\n", verb->get_name().c_str());
    return kExitOk;
  }
  // An empty string stands for "not given", here and for the verb below, so no separate flag
  // records whether the option was used.
  if (!options.optionsOf.empty()) {
    const CLI::App* verb = VerbNamed(program, options.optionsOf);
    if (verb == nullptr) return Fail("\"" + options.optionsOf + "\" is not a command", kExitUsage);
    for (const CLI::Option* option : verb->get_options()) {
      if (option->get_positional()) continue;
      std::string names = option->get_name(false, true);
      // The names arrive as one comma-joined string; splitting it gives completion scripts each
      // spelling on its own line, "-h" and then "--human-readable". Unlike in Synopsis, --help is
      // not left out.
      std::istringstream split(names);
      for (std::string name; std::getline(split, name, ',');) std::printf("%s\n", name.c_str());
    }
    return kExitOk;
  }
  if (options.verb.empty()) {
    // Not program.help(), which describes the command chosen: this one.
    std::fputs(program.get_formatter()->make_help(&program, "daruze", CLI::AppFormatMode::Normal).c_str(), stdout);
    return kExitOk;
  }
  const CLI::App* verb = VerbNamed(program, options.verb);
  if (verb == nullptr) {
    return Fail("\"" + options.verb + "\" is not a command; daruze help lists the commands", kExitUsage);
  }
  std::fputs(verb->help("daruze").c_str(), stdout);
  return kExitOk;
}

}  // namespace

Command DeclareHelp(CLI::App& program) {
  // CLI11 writes the parsed values into these fields after this function has returned, so they
  // live on the heap, and the returned lambda's copy of the pointer keeps them alive until the
  // command runs.
  auto options = std::make_shared<HelpOptions>();
  CLI::App* command = program.add_subcommand("help", "say what a command does and takes (without one: every command)");
  command->add_option("COMMAND", options->verb, "the command to describe");
  command->add_flag("--commands", options->commands, "list the commands, one a line (for completion scripts)");
  command->add_option("--options", options->optionsOf, "list a command's options, one a line (for completion scripts)");
  command->add_flag("--man", options->man, "write the manual page, daruze(1), in roff");
  // The commands are read from the program when help runs, not here, so those declared after this
  // one are described too. The program must outlive the returned Command.
  CLI::App* root = &program;
  return {command, [options, root] { return RunHelp(*root, *options); }};
}

}  // namespace daruze::tools
