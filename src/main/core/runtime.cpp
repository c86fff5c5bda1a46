/*
 * Runs posted tasks on named threads and carries the result or failure of blocking work back to a
 * Reply. Both pools share the same loop: post queues a task under the lock and wakes one thread,
 * which runs it.
 */
#include "runtime.h"

#include <pthread.h>

namespace qly {

ThreadPool::ThreadPool(std::string name, unsigned threads) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { loop(); });
    // Linux allows thread names of 15 characters plus the terminator and refuses longer ones.
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
}

ThreadPool::~ThreadPool() {
  {
    // Set under the lock so that a thread about to wait cannot miss the wake-up.
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void ThreadPool::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping_ is set, so queued tasks are finished before the thread
      // ends.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the lock released, so other threads can take work. An exception escaping the task
    // would end the program.
    task();
  }
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_("qly-worker", workers), blocking_("qly-blocking", blocking_threads) {}

void Runtime::blocking_answer(Reply reply, std::string label, std::function<std::string()> work) {
  blocking(std::move(reply), std::move(label), std::move(work), false);
}

void Runtime::blocking_answer_text(Reply reply, std::string label, std::function<std::string()> work) {
  blocking(std::move(reply), std::move(label), std::move(work), true);
}

void Runtime::blocking(Reply reply, std::string label, std::function<std::string()> work, bool text) {
  // std::function needs a copyable callable and Reply is move-only, hence the shared pointer.
  auto shared = std::make_shared<Reply>(std::move(reply));
  spawn_blocking([shared, label = std::move(label), work = std::move(work), text] {
    try {
      if (text)
        shared->ok_text(work());
      else
        shared->ok_raw(work());
    } catch (const CommandError& e) {
      shared->fail(e.what());
    } catch (const std::exception& e) {
      shared->fail(label + " task failed to run: " + e.what());
    } catch (...) {
      shared->fail(label + " task failed to run: unknown error");
    }
  });
}

}  // namespace qly
