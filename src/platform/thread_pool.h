// A pool of worker threads with a minimum number of workers, a job queue and an
// idle test that counts a job as busy from its push until it has finished.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "platform/io_error.h"

namespace kelmo::pool {

/// One unit of work; a worker calls run() exactly once.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() = 0;
};

/// The workers' shared state: the queue and its counts (thread_pool.cpp).
struct PoolState;

class ThreadPool {
 public:
  ThreadPool();
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Minimum number of workers started by run() and kept alive.
  void set_min_threads(std::size_t n);
  /// Upper bound on workers started on demand (the minimum always starts);
  /// by default the number of processors.
  void set_max_threads(std::size_t n);
  /// Starts the minimum number of workers.
  [[nodiscard]] std::expected<void, io::IoError> run();
  /// Hands the pool one job; a free worker takes it, or a new one is started.
  void push(std::unique_ptr<Job> job);
  /// True only when no pushed job is queued, being handed over, or running.
  bool is_idle() const;
  /// Lets the workers end; does not wait for them.
  void shutdown();

 private:
  std::shared_ptr<PoolState> state_;
};

}  // namespace kelmo::pool
