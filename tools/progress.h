// A progress bar on standard error for long work (many files, large files). It draws only when
// standard error is a terminal and the work is long enough to be worth watching; otherwise it
// writes nothing at all, so scripts and logs see no control characters.
#ifndef DARUZE_TOOLS_PROGRESS_H
#define DARUZE_TOOLS_PROGRESS_H

#include <cstdint>
#include <string>

namespace daruze::tools {

class Progress {
 public:
  // `steps` items of `bytes` bytes in all are about to be done.
  Progress(const char* verb, uint64_t steps, uint64_t bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Item `name` of `bytes` bytes is being worked on now.
  void Begin(const std::string& name, uint64_t bytes);
  // The item begun last is done.
  void End();
  // Item `name` of `bytes` bytes is done (for work that reports items once they are done).
  void Done(const std::string& name, uint64_t bytes);

 private:
  void Draw(const std::string& name);

  const char* verb_;
  bool shown_;
  uint64_t steps_, stepsDone_ = 0;
  uint64_t bytes_, bytesDone_ = 0, current_ = 0;
};

}  // namespace daruze::tools

#endif  // DARUZE_TOOLS_PROGRESS_H
