// Workers wait on one queue. A push hands its job to an idle worker when there
// is one, else starts a worker (up to the bound) that runs the job first; a
// worker above the minimum ends after being idle for a while. Pushed and
// finished jobs are counted under the same lock, so a job counts as busy from
// its push until it has finished, also when it ended by an exception. A job
// reports its own failures; one that ends by an exception all the same is
// reported here. Where memory is short for the queue or a worker, a push
// runs its job on the pushing thread, so no count is left without its job.
#include "platform/thread_pool.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/stdio.h"

namespace kelmo::pool {

struct PoolState {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::unique_ptr<Job>> queue;
  std::size_t min_threads = 0;
  std::size_t max_threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t workers = 0;  // started and not yet ended
  std::size_t idle = 0;     // waiting for a job
  std::uint64_t pushed = 0;
  std::uint64_t finished = 0;
  bool stopping = false;
};

namespace {

// The log target of this file; the line:column pair of each of its log lines is
// fixed, the message's identity, not a position in this file (see log_debug).
constexpr std::string_view kTarget = "threadpool";
constexpr auto kIdleTime = std::chrono::seconds(5);

void run_job(PoolState& state, std::unique_ptr<Job> job) {
  try {
    job->run();
    job.reset();
  } catch (...) {
    // An abnormal end still finishes the job. The line is constant, so that
    // writing it needs no memory.
    stdio::err("Warning: a job ends abnormally, its work may be incomplete\n");
  }
  job.reset();
  std::lock_guard guard(state.lock);
  ++state.finished;
}

void worker_main(const std::shared_ptr<PoolState>& state, std::unique_ptr<Job> first) {
  log::log_debug(kTarget, 61, 5, [] { return std::string("worker started\n"); });
  if (first) run_job(*state, std::move(first));
  std::unique_lock guard(state->lock);
  for (;;) {
    if (!state->queue.empty()) {
      std::unique_ptr<Job> job = std::move(state->queue.front());
      state->queue.pop_front();
      guard.unlock();
      run_job(*state, std::move(job));
      guard.lock();
      continue;
    }
    if (state->stopping) break;
    ++state->idle;
    bool woken = state->wake.wait_for(guard, kIdleTime, [&] { return !state->queue.empty() || state->stopping; });
    --state->idle;
    if (!woken && state->workers > state->min_threads) {
      // Leave the count before the lock is let go: a push from then on starts
      // a worker of its own instead of queueing for this one.
      --state->workers;
      guard.unlock();
      log::log_debug(kTarget, 79, 9, [] { return std::string("idle worker ends\n"); });
      return;
    }
  }
  --state->workers;
}

struct StartArgs {
  std::shared_ptr<PoolState> state;
  std::unique_ptr<Job> first;
};

void* thread_entry(void* raw) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
  worker_main(args->state, std::move(args->first));
  return nullptr;
}

// Starts a detached worker that runs `job` first (when given). On failure the
// job is left in `job` and the errno value returned. The caller has already
// counted the worker.
// The pthread calls rather than std::thread: a worker that cannot start is a
// value here (its errno becomes the IoError of run(), or the warning before a
// job runs on the pushing thread), where std::thread could only throw; and a
// worker is detached from the start, since nothing ever joins it.
int start_worker(const std::shared_ptr<PoolState>& state, std::unique_ptr<Job>& job) {
  auto* args = new (std::nothrow) StartArgs{state, std::move(job)};
  if (args == nullptr) return ENOMEM;
  pthread_t thread;
  int rc = pthread_create(&thread, nullptr, thread_entry, args);
  if (rc != 0) {
    job = std::move(args->first);
    delete args;
    return rc;
  }
  pthread_detach(thread);
  return 0;
}

}  // namespace

ThreadPool::ThreadPool() : state_(std::make_shared<PoolState>()) {
  // Logging is set up once per run by main; this call only counts without it.
  log::logger_init(kTarget);
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::set_min_threads(std::size_t n) {
  std::lock_guard guard(state_->lock);
  state_->min_threads = n;
}

void ThreadPool::set_max_threads(std::size_t n) {
  std::lock_guard guard(state_->lock);
  state_->max_threads = std::max<std::size_t>(n, 1);
}

std::expected<void, io::IoError> ThreadPool::run() {
  for (;;) {
    {
      std::lock_guard guard(state_->lock);
      if (state_->workers >= state_->min_threads) return {};
      ++state_->workers;
    }
    std::unique_ptr<Job> none;
    if (int rc = start_worker(state_, none); rc != 0) {
      std::lock_guard guard(state_->lock);
      --state_->workers;
      return std::unexpected(io::IoError::os(rc));
    }
  }
}

void ThreadPool::push(std::unique_ptr<Job> job) {
  bool start = false;
  {
    std::lock_guard guard(state_->lock);
    ++state_->pushed;
    bool stopping = state_->stopping;
    bool taken_by_idle = state_->idle > state_->queue.size();
    bool at_bound = state_->workers >= std::max(state_->max_threads, state_->min_threads);
    if (!stopping && (taken_by_idle || at_bound)) {
      try {
        state_->queue.push_back(std::move(job));
      } catch (const std::bad_alloc&) {
        // No room in the queue; a failed push_back leaves the job as it was.
      }
      if (!job) {
        state_->wake.notify_one();
        log::log_debug(kTarget, 142, 7, [&] { return fmt::format("job queued, {} waiting\n", state_->queue.size()); });
        return;
      }
    } else if (!stopping) {
      ++state_->workers;
      start = true;
    }
  }
  if (start) {
    int rc = start_worker(state_, job);
    if (rc == 0) return;
    {
      std::lock_guard guard(state_->lock);
      --state_->workers;
    }
    try {
      stdio::err(fmt::format("Warning: cannot start a worker thread ({}), the job runs on this thread\n",
                             io::IoError::os(rc).description()));
    } catch (const std::bad_alloc&) {
      stdio::err("Warning: cannot start a worker thread, the job runs on this thread\n");
    }
  }
  // No worker will take it: run it here, so that no wait is for a job nobody holds.
  run_job(*state_, std::move(job));
}

bool ThreadPool::is_idle() const {
  std::lock_guard guard(state_->lock);
  return state_->pushed == state_->finished;
}

void ThreadPool::shutdown() {
  std::lock_guard guard(state_->lock);
  state_->stopping = true;
  state_->wake.notify_all();
}

}  // namespace kelmo::pool
