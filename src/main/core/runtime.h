// The asynchronous runtime: worker threads for command tasks and a separate pool for blocking work
// (file reads and writes, encoding and decoding), so that blocking work never holds a worker.
#pragma once

#include "command.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qly {

class ThreadPool {
 public:
  ThreadPool(std::string name, unsigned threads);
  ~ThreadPool();  // finishes queued work, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void post(std::function<void()> task);

 private:
  void loop();
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4, unsigned blocking_threads = 4);
  void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

  // Runs `work` on the blocking pool and answers `reply` with its JSON text. A CommandError is the
  // command's message; any other failure of the task is reported as "<Label> task failed to run: <cause>"
  // ("Save", "Load", "Decode", "Export").
  void blocking_answer(Reply reply, std::string label, std::function<std::string()> work);
  // The same, answering the work's result as a string value (Reply::ok_text).
  void blocking_answer_text(Reply reply, std::string label, std::function<std::string()> work);

 private:
  void blocking(Reply reply, std::string label, std::function<std::string()> work, bool text);
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace qly
