// Threads of the library's own. The library is built without exceptions, so a thread the system
// has no room for (a limit on processes, no address space for a stack) must be told by a result,
// not thrown: a ThreadGroup's Start says whether the thread started.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace daruze::runtime {

class ThreadGroup {
 public:
  ThreadGroup();
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts a thread running `body`; false (nothing started, errno set) when the system cannot.
  bool Start(std::function<void()> body);
  // The threads started and not yet joined.
  size_t size() const { return threads_.size(); }
  bool empty() const { return threads_.empty(); }
  // Waits for every thread started to end.
  void Join();

 private:
  struct Started;
  std::vector<std::unique_ptr<Started>> threads_;
};

}  // namespace daruze::runtime
