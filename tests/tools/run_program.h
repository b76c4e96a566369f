// Runs the daruze program as a user does: a real process in a scratch directory of the test's own,
// with its own TMPDIR, standard output and error captured in files, and its exit status.
#ifndef DARUZE_TESTS_TOOLS_RUN_PROGRAM_H
#define DARUZE_TESTS_TOOLS_RUN_PROGRAM_H

#include <gtest/gtest.h>
#ifndef _WIN32
#include <linux/capability.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../scratch_folder.h"
#ifdef _WIN32
#include "run_program_windows.h"
#endif

namespace daruze::testing {

struct Outcome {
  int exit = -1;
  std::string out, err;
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A catalog record as the catalog file lays it out (little-endian lengths, the name with its NUL).
inline std::string CatalogRecord(const std::string& name, uint32_t imageSize, const std::string& block1 = "",
                                 const std::string& block2 = "") {
  std::string bytes;
  auto put = [&](uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(name.size() + 1, 2);
  bytes += name;
  bytes += '\0';
  put(block1.size(), 4);
  bytes += block1;
  put(block2.size(), 4);
  bytes += block2;
  put(imageSize, 4);
  return bytes;
}

inline std::string Fixture(const std::string& name) { return std::string(DARUZE_TEST_FIXTURES) + "/" + name; }
inline std::string PeerFixture(const std::string& name) {
  return std::string(DARUZE_SHARED_FIXTURES) + "/peer/" + name;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample images the project ships, and the path of one.
inline const char* const kSamples[] = {"checker.bmp", "gradient.bmp", "noise.bmp", "rings.bmp", "stripes.bmp"};
inline std::string Sample(const std::string& name) { return std::string(DARUZE_SAMPLES) + "/" + name; }

// The two peer archives as one: small.txt ("-lh1-", 112 bytes) then exact.txt ("-lh0-", 4096 bytes).
inline std::string PeerArchive() {
  std::string small = ReadText(PeerFixture("lh1_small.txt.lzh"));
  return small.substr(0, small.size() - 1) + ReadText(Fixture("peer_exact_lh0.lzh"));
}

// How a process is started beyond its arguments.
struct Launch {
  std::string input;             // its standard input
  std::string output;            // a file for its standard output instead of the captured one
  bool permissionsHold = false;  // run as root, it loses the right to pass over permission bits
  uint64_t fileSizeLimit = 0;    // the most bytes a file it writes may hold (ulimit -f), 0: no limit
};

// A small file system mounted over a directory for the life of the object, where the machine lets
// the test mount one.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& at, const char* size) : at_(at) {
    std::filesystem::create_directories(at);
#ifdef _WIN32
    (void)size;  // Windows mounts no file system on a folder for a test: what needs one is skipped
#else
    const std::string options = std::string("size=") + size;
    mounted_ = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
#endif
  }
  ~SmallFileSystem() {
#ifndef _WIN32
    if (mounted_) umount(at_.c_str());
#endif
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchFolder("daruze-tools-");
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directory(dir_ / "tmp");
  }
  void TearDown() override {
#ifdef _WIN32
    // Windows deletes no read-only file: what a test made read-only is made writable first.
    std::error_code ignored;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir_, ignored)) {
      std::filesystem::permissions(item.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
#endif
    std::filesystem::remove_all(dir_);
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  // lib.clb holding the samples, committed.
  void MakeSampleLibrary() const {
    ASSERT_EQ(Run({"create", "lib.clb"}).exit, 0);
    std::vector<std::string> args{"add", "lib.clb"};
    for (const char* name : kSamples) args.push_back(Sample(name));
    Outcome outcome = Run(args);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
  }

  // The program with these arguments, run in the scratch directory. A process that was to keep to
  // permission bits and could not be made to exits 126.
  Outcome Run(const std::vector<std::string>& args, const Launch& launch = {}) const {
    return Await(Start(args, "", launch));
  }

  // The program started with these arguments, not yet waited for; `tag` tells the files of
  // programs that run at once apart.
  struct Started {
#ifdef _WIN32
    WindowsProcess pid;
#else
    pid_t pid;
#endif
    std::filesystem::path in, out, err;
    bool captured;  // standard output goes to `out`
  };
  Started Start(const std::vector<std::string>& args, const std::string& tag = "", const Launch& launch = {}) const {
    Started started{0, dir_ / (".stdin" + tag), dir_ / (".stdout" + tag), dir_ / (".stderr" + tag),
                    launch.output.empty()};
    WriteBytes(started.in, launch.input);
#ifdef _WIN32
    // Permission bits and size limits cannot be made to hold for one process on Windows.
    if (launch.permissionsHold || launch.fileSizeLimit != 0) return started;
    started.pid = StartWindowsProcess(DARUZE_PROGRAM, args, dir_, started.in,
                                      started.captured ? started.out : std::filesystem::path(launch.output),
                                      started.err);
#else
    const std::string output = started.captured ? started.out.string() : launch.output;
    started.pid = fork();
    if (started.pid == 0) {
      if (chdir(dir_.c_str()) != 0 || !freopen(started.in.c_str(), "r", stdin) ||
          !freopen(output.c_str(), "w", stdout) || !freopen(started.err.c_str(), "w", stderr)) {
        _exit(127);
      }
      if (launch.permissionsHold && geteuid() == 0 &&
          (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 || prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0)) {
        _exit(126);
      }
      if (launch.fileSizeLimit != 0) {
        const struct rlimit limit = {launch.fileSizeLimit, launch.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      }
      setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(DARUZE_PROGRAM)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(DARUZE_PROGRAM, argv.data());
      _exit(127);
    }
#endif
    return started;
  }
  Outcome Await(const Started& started) const {
    Outcome outcome;
#ifdef _WIN32
    outcome.exit = AwaitWindowsProcess(started.pid);
#else
    int status = 0;
    waitpid(started.pid, &status, 0);
    outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    if (started.captured) outcome.out = ReadText(started.out);
    outcome.err = ReadText(started.err);
    for (const auto& file : {started.in, started.out, started.err}) std::filesystem::remove(file);
    return outcome;
  }

  // The program run on a terminal: standard output and error both go to it, and are returned as one.
  // Windows gives a program no terminal that a test can read back: there the tests that need one
  // are skipped (kTerminals).
#ifdef _WIN32
  static constexpr bool kTerminals = false;
  // Making a symbolic link takes a right on Windows that a test does not have (and Wine makes none).
  static constexpr bool kSymbolicLinks = false;
  Outcome RunOnTerminal(const std::vector<std::string>&) const { return Outcome{}; }
#else
  static constexpr bool kTerminals = true;
  static constexpr bool kSymbolicLinks = true;
  Outcome RunOnTerminal(const std::vector<std::string>& args) const {
    Outcome outcome;
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(DARUZE_PROGRAM)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(DARUZE_PROGRAM, argv.data());
      _exit(127);
    }
    char buffer[4096];
    for (;;) {
      ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) break;  // EIO once the child has closed its side
      outcome.out.append(buffer, static_cast<size_t>(got));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
  }
#endif

  // Names left in the child's temporary directory (working copies, scratch directories).
  std::vector<std::string> TemporaryLeftovers() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(dir_ / "tmp")) {
      names.push_back(item.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace daruze::testing

#endif  // DARUZE_TESTS_TOOLS_RUN_PROGRAM_H
