#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/fd_capture.h"

namespace kelmo::pool {
namespace {

// A time bound only to catch a hang.
constexpr auto kHang = std::chrono::seconds(30);

class FnJob : public Job {
 public:
  explicit FnJob(std::function<void()> fn) : fn_(std::move(fn)) {}
  void run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

std::unique_ptr<Job> job(std::function<void()> fn) { return std::make_unique<FnJob>(std::move(fn)); }

// A gate that jobs wait on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock guard(lock_);
    return cv_.wait_for(guard, kHang, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts arrivals; waits until a number has arrived.
class Arrivals {
 public:
  void arrive() {
    std::lock_guard guard(lock_);
    ++count_;
    cv_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock guard(lock_);
    return cv_.wait_for(guard, kHang, [&] { return count_ >= n; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  int count_ = 0;
};

bool wait_idle(const ThreadPool& pool) {
  auto until = std::chrono::steady_clock::now() + kHang;
  while (!pool.is_idle()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ThreadPoolTest, EveryJobRunsExactlyOnce) {
  for (std::size_t max : {1u, 3u, 64u}) {
    SCOPED_TRACE(max);
    ThreadPool pool;
    pool.set_min_threads(0);
    pool.set_max_threads(max);
    ASSERT_TRUE(pool.run().has_value());
    constexpr int kJobs = 500;
    std::vector<std::atomic<int>> runs(kJobs);
    for (int i = 0; i < kJobs; ++i) pool.push(job([&runs, i] { runs[i].fetch_add(1); }));
    ASSERT_TRUE(wait_idle(pool));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    pool.shutdown();
  }
}

TEST(ThreadPoolTest, BusyFromPushUntilTheJobHasFinished) {
  ThreadPool pool;
  EXPECT_TRUE(pool.is_idle());
  ASSERT_TRUE(pool.run().has_value());
  Gate gate;
  Arrivals started;
  std::atomic<bool> finished{false};
  pool.push(job([&] {
    started.arrive();
    gate.wait();
    finished = true;
  }));
  EXPECT_FALSE(pool.is_idle());  // queued or being handed over
  ASSERT_TRUE(started.wait_for_count(1));
  EXPECT_FALSE(pool.is_idle());  // running
  gate.open();
  ASSERT_TRUE(wait_idle(pool));
  EXPECT_TRUE(finished.load());
}

TEST(ThreadPoolTest, JobThatEndsAbnormallyCountsAsFinished) {
  ThreadPool pool;
  ASSERT_TRUE(pool.run().has_value());
  std::atomic<int> after{0};
  pool.push(job([] { throw std::runtime_error("boom"); }));
  pool.push(job([&] { after.fetch_add(1); }));
  ASSERT_TRUE(wait_idle(pool));
  // The pool goes on taking jobs.
  pool.push(job([&] { after.fetch_add(1); }));
  ASSERT_TRUE(wait_idle(pool));
  EXPECT_EQ(after.load(), 2);
}

// A job reports its own failures; one that ends by an exception all the
// same is said on standard error, never passed over.
TEST(ThreadPoolTest, JobThatEndsAbnormallyIsReported) {
  testing::FdCapture capture;
  {
    ThreadPool pool;
    ASSERT_TRUE(pool.run().has_value());
    pool.push(job([] { throw std::bad_alloc(); }));
    ASSERT_TRUE(wait_idle(pool));
  }
  capture.stop();
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(capture.err(), "Warning: a job ends abnormally, its work may be incomplete\n");
}

TEST(ThreadPoolTest, MinimumWorkersRunTheirJobsAllAtOnce) {
  // As ping uses it: one worker per host, all started by run(), even above the bound.
  constexpr int kHosts = 12;
  ThreadPool pool;
  pool.set_max_threads(1);
  pool.set_min_threads(kHosts);
  ASSERT_TRUE(pool.run().has_value());
  Arrivals arrived;
  std::atomic<int> passed{0};
  for (int i = 0; i < kHosts; ++i) {
    pool.push(job([&] {
      arrived.arrive();
      // Each job waits until every job has started: only possible at once.
      if (arrived.wait_for_count(kHosts)) passed.fetch_add(1);
    }));
  }
  ASSERT_TRUE(wait_idle(pool));
  EXPECT_EQ(passed.load(), kHosts);
}

TEST(ThreadPoolTest, WorkersStartOnDemandUpToTheBound) {
  ThreadPool pool;
  pool.set_min_threads(0);
  pool.set_max_threads(3);
  ASSERT_TRUE(pool.run().has_value());
  Gate gate;
  std::mutex lock;
  int running = 0;
  int most = 0;
  Arrivals three_running;
  for (int i = 0; i < 20; ++i) {
    pool.push(job([&] {
      {
        std::lock_guard guard(lock);
        most = std::max(most, ++running);
      }
      three_running.arrive();
      gate.wait();
      std::lock_guard guard(lock);
      --running;
    }));
  }
  // Three start at once, on demand, with no worker started in advance.
  ASSERT_TRUE(three_running.wait_for_count(3));
  gate.open();
  ASSERT_TRUE(wait_idle(pool));
  EXPECT_EQ(most, 3);
}

TEST(ThreadPoolTest, JobsPushedAfterShutdownStillRun) {
  ThreadPool pool;
  ASSERT_TRUE(pool.run().has_value());
  pool.shutdown();
  int ran = 0;
  pool.push(job([&] { ++ran; }));
  EXPECT_TRUE(pool.is_idle());
  EXPECT_EQ(ran, 1);
}

// In a child process that may not start threads (a user's process limit
// reached), the pool runs a pushed job on the pushing thread and says why.
TEST(ThreadPoolTest, JobRunsOnThePushingThreadWhenNoWorkerCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user with a process limit";
  constexpr int kCannotSwitchUser = 9;
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err_pipe[1], STDERR_FILENO);
    close(err_pipe[0]);
    rlimit one{1, 1};
    // A user no other test runs as, since the limit counts all its processes.
    if (setgid(65532) != 0 || setuid(65532) != 0) _exit(kCannotSwitchUser);
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(10);
    ThreadPool pool;
    pool.set_min_threads(0);
    if (!pool.run().has_value()) _exit(11);
    std::thread::id ran_on;
    pool.push(job([&] { ran_on = std::this_thread::get_id(); }));
    if (ran_on != std::this_thread::get_id()) _exit(12);
    if (!pool.is_idle()) _exit(13);
    ThreadPool eager;
    eager.set_min_threads(2);
    auto started = eager.run();
    if (started.has_value() || started.error().description() != "operation would block") _exit(14);
    _exit(0);
  }
  close(err_pipe[1]);
  std::string err;
  char buffer[512];
  for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A root without CAP_SETUID or CAP_SETGID, as in some containers.
  if (WEXITSTATUS(status) == kCannotSwitchUser) {
    GTEST_SKIP() << "cannot switch to another user: no CAP_SETUID or CAP_SETGID";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(err, "Warning: cannot start a worker thread (operation would block), the job runs on this thread\n");
}

}  // namespace
}  // namespace kelmo::pool
