/*
 * Lists the members of zip archives and, for the UNZIP task, extracts them through a thread pool.
 * Each archive is handled in two phases: the listing prints the members, creates directories and
 * plans the files, then one job per planned file is pushed and waited for. The jobs share one
 * reader behind a lock, which the listing can do without because it ends before the first push.
 * Failures of single members are printed and passed over, while a failure to open the archive or
 * to create a directory ends the run. zips_check has to come before zips_run, as it gives outdir
 * the trailing slash that the output paths are built on.
 */
#include "coll/unzip.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "coll/transcode.h"
#include "platform/ascii.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/stdio.h"
#include "platform/text.h"

namespace kelmo::coll {
namespace {

// The log target of this file; the line:column pair of each of its log lines is
// fixed, the message's identity, not a position in this file (see log_debug).
constexpr std::string_view kTarget = "kelmo::coll::unzip";
constexpr char kUnsafe[] = "Unsafe member path";
constexpr char kOutputIsArchive[] = "the output file is the archive being read";
constexpr std::size_t kCopyBuffer = 8192;
// Sixteen reads' worth, 131072 bytes, gathered before one write.
constexpr std::size_t kWriteBehind = 16 * kCopyBuffer;
constexpr auto kPoll = std::chrono::milliseconds(100);
// One archive's jobs take turns on its lock, so more workers would only wait.
constexpr std::size_t kMaxWorkers = 1;

// An output file that is the archive itself fails its job instead of being emptied.
io::IoError output_error(fs::CreateUnlessError error) {
  if (auto* io = std::get_if<io::IoError>(&error)) return std::move(*io);
  return io::IoError::custom(io::ErrorKind::Other, kOutputIsArchive);
}

void report_member_failure(const std::string& archive, std::size_t index, const zip::ArchiveError& error) {
  std::string line = "kelmo_Error: ";
  text::append_debug_str(line, archive);
  line += fmt::format("${} ->{}\n", index, error.debug_fmt());
  stdio::err(line);
}

// Directories known to exist during one listing, without a trailing slash, so
// that each is tested or created once.
class KnownDirs {
 public:
  bool contains(std::string_view dir) const { return dirs_.contains(key(dir)); }
  void add(std::string_view dir) { dirs_.insert(key(dir)); }

 private:
  // Drops trailing slashes so that a directory member "a/b/" and the parent "a/b" of a file share
  // one entry. The size test keeps "/" itself from becoming empty.
  static std::string key(std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    return std::string(dir);
  }
  std::unordered_set<std::string> dirs_;
};

std::expected<void, io::IoError> ensure_dir(KnownDirs& known, const std::string& dir) {
  if (known.contains(dir)) return {};
  if (auto made = fs::create_dir_all(dir); !made) return made;
  // Remembered only after the creation succeeded, so a failed directory is not taken for an
  // existing one later.
  known.add(dir);
  return {};
}

// One write-behind buffer per worker thread.
char* write_behind_buffer() {
  // Allocated at a thread's first member and reused for its later ones. The allocation can throw
  // bad_alloc, which UnzipJob::run turns into that member's failure.
  thread_local std::unique_ptr<char[]> buffer(new char[kWriteBehind]);
  return buffer.get();
}

// A file found by the listing, held back until the reader can be handed over to the jobs.
struct PlannedJob {
  std::size_t index;
  std::string out_path;
};

void report_job_failure(std::size_t index, const std::string& out_path, const UnzipError& error) {
  stdio::err(fmt::format("Unzip `${}->{}` fails: {}\n", index, out_path, error.debug_fmt()));
}

UnzipError no_memory() { return UnzipError::io(io::IoError::os(ENOMEM)); }

void wait_idle(const pool::ThreadPool& pool) {
  // Sleeps before the first test, so each call takes at least one kPoll step, even with nothing to
  // wait for.
  do {
    std::this_thread::sleep_for(kPoll);
  } while (!pool.is_idle());
}

}  // namespace

std::string UnzipError::debug_fmt() const {
  if (const auto* io = std::get_if<io::IoError>(&cause_)) return fmt::format("IO({})", io->debug());
  return fmt::format("ZIP({})", std::get<zip::ArchiveError>(cause_).debug_fmt());
}

// Tells whether a name could lead out of the output directory: it holds a NUL, starts with a slash
// or backslash, starts with a drive letter such as "C:", or has ".." as a whole component.
// "a/../b" is refused at its second component, while "a..b" passes because it is a single
// component.
bool is_unsafe_member_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return true;
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  if (name.size() >= 2 && name[1] == ':' && ascii::is_alpha(name[0])) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find_first_of("/\\", start);
    // At the last component end is npos, and substr then takes the rest of the name.
    if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::expected<void, UnzipError> extract_member(SharedArchive& archive, std::size_t index,
                                               const std::string& out_path) {
  // Held for the whole member, because the entry reads through the shared reader. Being declared
  // first, the guard is released last, after the file and the entry are gone.
  std::lock_guard guard(archive.lock);
  auto entry = archive.reader.by_index(index);
  if (!entry) return std::unexpected(UnzipError::zip(std::move(entry.error())));
  // Comes after the entry lookup, so a member that cannot be opened leaves no output file behind.
  // The archive's device and inode let the call refuse the archive as its own output.
  auto file = fs::create_unless(out_path, archive.dev, archive.ino);
  if (!file) return std::unexpected(UnzipError::io(output_error(std::move(file.error()))));
  // Each read fills at most 8192 bytes; the bytes read are written behind in
  // larger pieces, and always before the member's end or failure is reported,
  // so the file holds what it would hold with a write per read.
  char* buffer = write_behind_buffer();
  std::size_t used = 0;
  auto flush = [&]() -> std::expected<void, io::IoError> {
    auto written = file->write_all(std::string_view(buffer, used));
    used = 0;
    return written;
  };
  for (;;) {
    // Needs kCopyBuffer free bytes behind used; the test at the end of the loop keeps that true.
    auto n = entry->read(buffer + used, kCopyBuffer);
    if (!n && n.error().kind() == io::ErrorKind::Interrupted) continue;
    if (!n || *n == 0) {
      // When both the read and this last write fail, the write error is the one returned.
      if (auto written = flush(); !written) return std::unexpected(UnzipError::io(std::move(written.error())));
      if (!n) return std::unexpected(UnzipError::io(std::move(n.error())));
      return {};
    }
    used += *n;
    // With 122880 bytes gathered exactly 8192 remain, so one more read fits; with 122881 only 8191
    // remain and the buffer is written out first.
    if (kWriteBehind - used < kCopyBuffer) {
      if (auto written = flush(); !written) return std::unexpected(UnzipError::io(std::move(written.error())));
    }
  }
}

void UnzipJob::run() {
  // Out of memory is this member's failure; the other jobs go on.
  std::expected<void, UnzipError> result;
  try {
    result = extract_member(*archive_, index_, out_path_);
  } catch (const std::bad_alloc&) {
    result = std::unexpected(no_memory());
  }
  // Gives up this job's share of the archive before a failure is printed; index and path are the
  // job's own and stay usable.
  archive_.reset();
  if (!result) report_job_failure(index_, out_path_, result.error());
}

namespace {

std::expected<void, UnzipError> list_and_extract(pool::ThreadPool& pool, const std::string& archive,
                                                 std::shared_ptr<const Zips> zips) {
  const bool unzip = zips->task == ZipTask::UNZIP;
  auto file = fs::open_read(archive);
  if (!file) return std::unexpected(UnzipError::io(std::move(file.error())));
  // Taken from the open file before it moves into the reader, so it identifies the very file being
  // read even if the path is replaced meanwhile.
  auto identity = file->metadata();
  if (!identity) return std::unexpected(UnzipError::io(std::move(identity.error())));
  auto reader = zip::ArchiveReader::open(std::move(*file));
  if (!reader) return std::unexpected(UnzipError::zip(std::move(reader.error())));

  const std::string& outdir = zips->outdir;
  KnownDirs known;
  if (unzip && !fs::exists(outdir)) {
    if (auto made = fs::create_dir_all(outdir); !made) return std::unexpected(UnzipError::io(made.error()));
  }

  std::vector<PlannedJob> plan;
  std::string line;
  for (std::size_t k = 0; k < reader->len(); ++k) {
    auto entry = reader->by_index(k);
    // A broken entry costs only itself: it is reported under its index and the listing goes on.
    if (!entry) {
      report_member_failure(archive, k, entry.error());
      continue;
    }
    auto decoded = decode_bytes(zips->charset, entry->name_raw());
    // A name that does not decode with the chosen charset falls back to the reader's own reading
    // of it.
    std::string name = decoded ? std::move(*decoded) : entry->name();
    // Tests the decoded name, not the raw bytes, since that is the text the output path is made
    // from. Plain listing skips the test because it writes nothing.
    if (unzip && is_unsafe_member_name(name)) {
      report_member_failure(archive, k, zip::ArchiveError::invalid(kUnsafe));
      continue;
    }
    std::string out_path = unzip ? outdir + name : std::move(name);
    // A trailing slash is what marks a directory member: "docs/" is created here, "docs/a.txt"
    // becomes a job.
    bool is_dir = !out_path.empty() && out_path.back() == '/';

    line.assign(1, '$');
    line += std::to_string(k);
    line += "-> ";
    text::append_debug_str(line, out_path);
    if (!is_dir) {
      line += ": ";
      line += std::to_string(entry->size());
    }
    line += '\n';
    stdio::out(line);
    if (!unzip) continue;

    if (is_dir) {
      // Ends the archive before any of its jobs is pushed, so the files planned so far are not
      // extracted.
      if (auto made = ensure_dir(known, out_path); !made) return std::unexpected(UnzipError::io(made.error()));
      continue;
    }
    std::optional<std::string> up = fs::parent(out_path);
    if (up && !up->empty() && !known.contains(*up)) {
      // Something that exists there is left alone; a file there fails the job.
      auto meta = fs::metadata(*up);
      if (!meta) {
        if (auto made = fs::create_dir_all(*up); !made) return std::unexpected(UnzipError::io(made.error()));
        known.add(*up);
      } else if (meta->is_dir()) {
        known.add(*up);
      }
    }
    plan.push_back({k, std::move(out_path)});
  }
  if (!unzip) return {};

  // The reader moves to shared ownership, and each job holds a share. No entry of the listing is
  // alive here, as they end with their loop turn.
  auto shared = std::make_shared<SharedArchive>(std::move(*reader), identity->dev, identity->ino);
  for (PlannedJob& job : plan) {
    std::unique_ptr<UnzipJob> unzip_job;
    try {
      unzip_job = std::make_unique<UnzipJob>(shared, job.index, std::move(job.out_path));
    } catch (const std::bad_alloc&) {
      // The path is still intact here if the job's own allocation failed, as it is moved only once
      // memory for the job exists.
      report_job_failure(job.index, job.out_path, no_memory());
      continue;
    }
    pool.push(std::move(unzip_job));
  }
  // Returns only when the jobs are done, so the next archive's listing does not mix with this
  // one's failures. Those failures do not change the success returned here.
  wait_idle(pool);
  return {};
}

}  // namespace

std::expected<void, UnzipError> unzip_archive(pool::ThreadPool& pool, const std::string& archive,
                                              std::shared_ptr<const Zips> zips) {
  // Out of memory while the archive is opened, listed or planned fails the
  // archive, once the jobs already handed over have finished.
  try {
    return list_and_extract(pool, archive, std::move(zips));
  } catch (const std::bad_alloc&) {
    // Jobs may already be queued when memory runs out, so they are waited for here as on the
    // normal way out.
    wait_idle(pool);
    return std::unexpected(no_memory());
  }
}

std::expected<void, std::string> zips_check(Zips& zips) {
  if (fs::is_file(zips.outdir)) return std::unexpected(fmt::format("outdir {} is a file.", text::debug_str(zips.outdir)));
  if (fs::exists(zips.outdir)) {
    if (auto listed = fs::can_list(zips.outdir); !listed) {
      return std::unexpected(
          fmt::format("outdir {} is invalid {}.", text::debug_str(zips.outdir), listed.error().debug()));
    }
  }
  // The output path is plain outdir + name, so "out" must become "out/" or the member "a" would
  // land in "outa".
  if (zips.outdir.empty() || zips.outdir.back() != '/') zips.outdir += '/';
  for (const std::string& path : zips.zips) {
    std::string shown = text::debug_path(path);
    if (!fs::exists(path)) return std::unexpected(fmt::format("Arguments(ZipArchives): \"{}\" is not exists", shown));
    if (fs::is_dir(path)) return std::unexpected(fmt::format("Arguments(ZipArchives): \"{}\" is a directory", shown));
    // The opened file is closed again at once; whether it really is a zip archive shows only when
    // unzip_archive reads it.
    if (!fs::open_read(path)) return std::unexpected(fmt::format("Arguments(ZipArchives): \"{}\" is invalid", shown));
  }
  return {};
}

std::expected<void, std::string> zips_run(Zips zips) {
  log::log_debug(kTarget, 65, 8, [&] { return fmt::format("Config_zip: {}\n", zips.debug_fmt()); });
  auto shared = std::make_shared<const Zips>(std::move(zips));
  log::log_debug(kTarget, 67, 8, [&] { return fmt::format("Config_zip: {}\n", shared->debug_fmt()); });

  pool::ThreadPool pool;
  if (shared->task == ZipTask::UNZIP) {
    pool.set_min_threads(0);
    pool.set_max_threads(kMaxWorkers);
    (void)pool.run();  // a pool that cannot start still runs each job on this thread
  }
  std::expected<void, std::string> result;
  for (const std::string& archive : shared->zips) {
    auto done = unzip_archive(pool, archive, shared);
    if (!done) {
      result = std::unexpected(fmt::format("{}->{}", text::debug_str(archive), done.error().debug_fmt()));
      // The first archive that fails as a whole stops the run, and later ones are not opened. The
      // pool is still shut down below before the error is returned.
      break;
    }
  }
  pool.shutdown();
  return result;
}

}  // namespace kelmo::coll
