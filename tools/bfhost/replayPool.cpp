/*
 * Replays files in worker processes, which are this same program started again with --worker and a
 * temporary folder. Run fills the free places, then sleeps on a signal descriptor. SIGCHLD leads
 * to Reap, which reads a worker's result file, removes its folder and passes the result on under
 * the file's index, so results come in the order the workers end. SIGINT or SIGTERM kills the
 * remaining workers and becomes the return value. A worker that cannot start or leaves no usable
 * result is reported as Failed, and the other files go on.
 */
#include "tools/bfhost/replayPool.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tools/bfhost/replayWorker.h"

extern char** environ;

namespace bfhost {
namespace {

constexpr char kTemporaryPrefix[] = "bfhost-replay-";
constexpr char kNullDevice[] = "/dev/null";

// Empty on failure, which Start then reports as a worker that cannot be started.
std::string HostProgram() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<size_t>(length));
}

// A fresh folder under the temporary directory; empty with *error on failure.
std::string MakeTemporaryFolder(std::string* error) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
  // real path.
  std::string name = (folder / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
  if (mkdtemp(name.data()) == nullptr) {
    *error = "cannot create a temporary folder in " + folder.string() + ": " +
             std::strerror(errno);
    return {};
  }
  return name;
}

void RemoveFolder(const std::string& folder) {
  // Removal is best effort: an error here must not change the result of a replay.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// SIGINT, SIGTERM and SIGCHLD read from a descriptor instead of handled:
// the pool sleeps in read() until a worker ends or a stop comes.
class SignalQueue {
 public:
  SignalQueue() {
    sigemptyset(&signals_);
    for (int signal : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&signals_, signal);
    // Blocked before the descriptor is opened and before any worker exists, so a signal that comes
    // early stays pending for read() and does not take its default action.
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    fd_ = signalfd(-1, &signals_, SFD_CLOEXEC);
  }
  ~SignalQueue() {
    if (fd_ >= 0) close(fd_);
    // Puts back the caller's mask, not an empty one, in case some of these signals were blocked
    // before.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  bool Ready() const { return fd_ >= 0; }

  // The next signal; 0 when the descriptor fails.
  int Next() const {
    signalfd_siginfo info{};
    for (;;) {
      const ssize_t got = read(fd_, &info, sizeof(info));
      if (got == static_cast<ssize_t>(sizeof(info))) return static_cast<int>(info.ssi_signo);
      if (got < 0 && errno == EINTR) continue;
      return 0;
    }
  }

 private:
  sigset_t signals_;
  sigset_t previous_;
  int fd_ = -1;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    // The worker's standard output takes the plug-in's console lines.
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
    // A spawned process inherits the signal mask. Without this empty one the workers would start
    // with SIGINT and SIGTERM blocked by SignalQueue.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so they are set back to their default action for
    // the worker.
    for (int signal : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // A group of its own: a terminal's Ctrl-C reaches only this process,
    // which then ends the workers and removes their folders.
    posix_spawnattr_setpgroup(&attributes_, 0);
    // The mask, the defaults and the group set above take effect only with their flags given here.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                               POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number.
  int Spawn(const std::string& program, std::vector<std::string> args, pid_t* pid) const {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return posix_spawn(pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// What is needed to finish off a live worker: its file's place in jobs.files and the temporary
// folder to read and remove.
struct Running {
  size_t index;
  std::string root;
};

FileResult FailedResult(const PoolJobs& jobs, size_t index, const std::string& error) {
  FileResult result;
  result.file = jobs.files[index];
  result.threshold = jobs.threshold;
  result.status = FileStatus::Failed;
  result.error = error;
  return result;
}

std::string EndedHow(int status) {
  if (WIFSIGNALED(status)) {
    return "the worker was ended by signal " + std::to_string(WTERMSIG(status));
  }
  return "the worker ended with exit code " + std::to_string(WEXITSTATUS(status)) +
         " and no result";
}

// Needs both exit code 0 and a result that parses; a file left by a worker that crashed is not
// used. It must run before the worker's folder is removed.
FileResult CollectResult(const PoolJobs& jobs, const Running& worker, int status) {
  std::ifstream in(WorkerResultPath(worker.root), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FileResult result;
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!exited || !ResultFromJson(text, &result)) {
    return FailedResult(jobs, worker.index, EndedHow(status));
  }
  // The report names the file as the job gave it, whatever the worker wrote.
  result.file = jobs.files[worker.index];
  return result;
}

class Pool {
 public:
  // Holds references to jobs and finished, so both must outlive the pool.
  Pool(const PoolJobs& jobs, const ResultHandler& finished)
      : jobs_(jobs), finished_(finished), program_(HostProgram()) {}
  // Also on the way out of an error: nothing keeps running, nothing stays.
  ~Pool() { KillAll(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int Run() {
    if (!signals_.Ready()) return Fail("cannot watch signals: " + std::string(std::strerror(errno)));
    for (;;) {
      // A parallel count of 0 is taken as 1. A Start that fails adds nothing to running_, so the
      // loop goes straight on to the next file.
      while (running_.size() < std::max<size_t>(jobs_.parallel, 1) && next_ < jobs_.files.size()) {
        Start(next_++);
      }
      // After the loop above, no running worker means no waiting file either.
      if (running_.empty()) return 0;
      const int signal = signals_.Next();
      if (signal == SIGCHLD) {
        Reap();
        continue;
      }
      KillAll();
      // A failed descriptor gives 0, which to the caller would mean that all files were done;
      // SIGTERM marks the run as stopped.
      return signal != 0 ? signal : SIGTERM;
    }
  }

 private:
  // Answers all files not yet started with the same error. The return value 0 says that no signal
  // stopped the run.
  int Fail(const std::string& error) {
    for (; next_ < jobs_.files.size(); ++next_) finished_(next_, FailedResult(jobs_, next_, error));
    return 0;
  }

  void Start(size_t index) {
    std::string error;
    const std::string root = MakeTemporaryFolder(&error);
    if (root.empty()) {
      finished_(index, FailedResult(jobs_, index, error));
      return;
    }
    std::vector<std::string> args{program_,   "replay",      "--worker", root,
                                  "--module", jobs_.modulePath, "--threshold",
                                  std::to_string(jobs_.threshold)};
    if (jobs_.progress) args.push_back("--progress");
    // Ends the options, so a file whose name begins with a dash is still read as an input.
    args.push_back("--");
    args.push_back(jobs_.files[index]);
    pid_t pid = 0;
    const int spawned = program_.empty() ? ENOENT : spawn_.Spawn(program_, args, &pid);
    if (spawned != 0) {
      RemoveFolder(root);
      finished_(index, FailedResult(jobs_, index,
                                    "cannot start a worker: " + std::string(std::strerror(spawned))));
      return;
    }
    // Even a worker that has already ended is not missed: its SIGCHLD waits in the descriptor, and
    // Reap runs only after this entry is made.
    running_[pid] = {index, root};
  }

  // SIGCHLD merges: every ended worker is taken.
  void Reap() {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      // 0 means that the remaining workers still run, and -1 that there are none left to wait for.
      if (pid <= 0) return;
      auto worker = running_.find(pid);
      if (worker == running_.end()) continue;
      FileResult result = CollectResult(jobs_, worker->second, status);
      RemoveFolder(worker->second.root);
      // Copied out because erase invalidates the iterator. The handler is called last, when the
      // worker's folder and entry are gone.
      const size_t index = worker->second.index;
      running_.erase(worker);
      finished_(index, std::move(result));
    }
  }

  void KillAll() {
    // All are killed before the first wait, so they end side by side. SIGKILL cannot be caught, so
    // the waits below do not depend on the workers' cooperation.
    for (const auto& [pid, worker] : running_) kill(pid, SIGKILL);
    for (const auto& [pid, worker] : running_) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // Removed after the wait, when the worker can no longer write into it.
      RemoveFolder(worker.root);
    }
    running_.clear();
  }

  const PoolJobs& jobs_;
  const ResultHandler& finished_;
  const std::string program_;
  // Destroyed after the body of ~Pool has run, so the signals stay blocked until the workers are
  // gone and their folders removed.
  SignalQueue signals_;
  SpawnSetup spawn_;
  std::map<pid_t, Running> running_;
  size_t next_ = 0;
};

}  // namespace

int RunPool(const PoolJobs& jobs, const ResultHandler& finished) {
  Pool pool(jobs, finished);
  return pool.Run();
}

size_t ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may use, not those installed: bound to 2 of 8, it gives 2.
  // The online count is the fallback, and 1 the least returned.
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<size_t>(CPU_COUNT(&set));
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

}  // namespace bfhost
