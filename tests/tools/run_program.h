// Runs the daruze program as a user does: a real process in a scratch directory of the test's own,
// with its own TMPDIR, standard output and error captured in files, and its exit status.
#ifndef DARUZE_TESTS_TOOLS_RUN_PROGRAM_H
#define DARUZE_TESTS_TOOLS_RUN_PROGRAM_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "daruze-tools-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::create_directory(dir_ / "tmp");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  // The program with these arguments, run in the scratch directory.
  Outcome Run(const std::vector<std::string>& args) const {
    Outcome outcome;
    std::filesystem::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0 || !freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
      setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(DARUZE_PROGRAM)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(DARUZE_PROGRAM, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = ReadText(out);
    outcome.err = ReadText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return outcome;
  }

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
