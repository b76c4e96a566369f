/*
 * Runs each body on its own POSIX thread, keeping its heap record until Join has waited for it.
 */
#include "runtime/threads.h"

#include <pthread.h>

#include <cerrno>

namespace daruze::runtime {

struct ThreadGroup::Started {
  pthread_t thread{};
  std::function<void()> body;
};

namespace {

void* Run(void* started) {
  static_cast<std::function<void()>*>(started)->operator()();
  return nullptr;
}

}  // namespace

ThreadGroup::ThreadGroup() = default;
ThreadGroup::~ThreadGroup() { Join(); }

bool ThreadGroup::Start(std::function<void()> body) {
  auto started = std::make_unique<Started>();
  started->body = std::move(body);
  // Room comes first, so push_back cannot fail once the thread runs and leave it unjoined.
  threads_.reserve(threads_.size() + 1);
  // The thread's pointer into the heap record stays valid when threads_ reallocates.
  if (int error = pthread_create(&started->thread, nullptr, Run, &started->body); error != 0) {
    errno = error;
    return false;
  }
  threads_.push_back(std::move(started));
  return true;
}

void ThreadGroup::Join() {
  for (std::unique_ptr<Started>& started : threads_) pthread_join(started->thread, nullptr);
  // Freed only after the joins, since a running thread still uses its body.
  threads_.clear();
}

}  // namespace daruze::runtime
