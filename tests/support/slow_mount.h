// A FUSE mount of the test file system (tests/e2e/slow_fs.cpp) over a copy
// of the sample lists, whose chosen calls wait: for the slow-file tests and
// the benchmark of the answers while such a call is held.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace qv::test {

// The sample lists of `examples`, seen through a mount of the test file
// system `slow_fs` (tests/e2e/slow_fs.cpp; empty: not built) whose reads of
// the files whose names begin with `slow_prefix` each wait delay_ms; `what`
// says which calls wait ("read", "open", "readdir", joined by commas).
class SlowMount {
 public:
  SlowMount(const std::string& slow_fs, const std::string& examples, const std::string& slow_prefix, int delay_ms,
            const std::string& what = "read") {
    std::filesystem::copy_file(examples + "/FIDONET.NA", backing_.path() + "/FIDONET.NA");
    std::filesystem::copy_file(examples + "/ELIST612.TXT", backing_.path() + "/ELIST612.TXT");
    if (slow_fs.empty()) {
      why_not_ = "built without libfuse3 (Debian: libfuse3-dev, fuse3)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not_ = "no usable /dev/fuse on this machine";
      return;
    }
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      const std::string delay = std::to_string(delay_ms);
      ::execl(slow_fs.c_str(), slow_fs.c_str(), backing_.path().c_str(), mount_.path().c_str(),
              slow_prefix.c_str(), delay.c_str(), what.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // "mounted" comes once the kernel has the mount; a failure ends the daemon.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said.find("mounted") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
      }
    }
    said_ = said;
    out_ = out[0];
    struct stat in_mount {};
    struct stat below {};
    const bool mounted = said.find("mounted") != std::string::npos &&
                         ::stat((mount_.path() + "/FIDONET.NA").c_str(), &in_mount) == 0 &&
                         ::stat(backing_.path().c_str(), &below) == 0 && in_mount.st_dev != below.st_dev;
    if (!mounted) {
      std::string complaint;
      pollfd p{err[0], POLLIN, 0};
      char buf[512];
      ssize_t n = 0;
      if (::poll(&p, 1, 500) > 0 && (n = ::read(err[0], buf, sizeof buf)) > 0)
        complaint.assign(buf, static_cast<std::size_t>(n));
      while (!complaint.empty() && complaint.back() == '\n') complaint.pop_back();
      why_not_ = "FUSE mount not permitted here" + (complaint.empty() ? std::string() : ": " + complaint);
    } else {
      mounted_ = true;
    }
    ::close(err[0]);
  }
  ~SlowMount() {
    if (out_ >= 0) ::close(out_);
    if (mounted_ && ::umount2(mount_.path().c_str(), MNT_DETACH) != 0) {
      const std::string cmd = "fusermount3 -uz '" + mount_.path() + "' 2>/dev/null";
      (void)std::system(cmd.c_str());
    }
    if (daemon_ > 0) {
      // A read may still be waiting in it: the mount is gone, so end it.
      ::kill(daemon_, SIGKILL);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  // True once the file system has begun one more waiting call of the kind
  // (`what`: "read", "open", "readdir") than seen before, within timeout_ms.
  bool wait_for_slow(const std::string& what, int timeout_ms) {
    const std::string word = "slow " + what + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const std::size_t at = said_.find(word, seen_[what]);
      if (at != std::string::npos) {
        seen_[what] = at + word.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !take_said(static_cast<int>(left))) return false;
    }
  }

  // How many waiting calls of the kind the file system has begun so far.
  std::size_t slow_calls(const std::string& what) {
    while (take_said(0)) {
    }
    return count(said_, "slow " + what + "\n");
  }

  // True while a waiting call of the kind is under way: more begun than over.
  bool held_now(const std::string& what) {
    while (take_said(0)) {
    }
    return count(said_, "slow " + what + "\n") > count(said_, "over " + what + "\n");
  }

  // Waits up to timeout_ms until no waiting call of the kind is under way,
  // then takes every one begun so far as seen by wait_for_slow: the next
  // it finds begins after this.
  void pass_over(const std::string& what, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (held_now(what) && std::chrono::steady_clock::now() < deadline) take_said(10);
    const std::string word = "slow " + what + "\n";
    if (const std::size_t at = said_.rfind(word); at != std::string::npos) seen_[what] = at + word.size();
  }

  // Empty when mounted, else why not.
  [[nodiscard]] const std::string& why_not() const { return why_not_; }
  [[nodiscard]] const std::string& path() const { return mount_.path(); }

 private:
  static std::size_t count(const std::string& in, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = in.find(word); at != std::string::npos; at = in.find(word, at + word.size())) ++n;
    return n;
  }

  // Takes what the file system says within timeout_ms; false when nothing came.
  bool take_said(int timeout_ms) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    said_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  TempDir backing_;
  TempDir mount_;
  pid_t daemon_ = -1;
  bool mounted_ = false;
  int out_ = -1;            // the file system's standard output
  std::string said_;        // what it has said so far
  std::map<std::string, std::size_t> seen_;  // per kind, the part of it looked at
  std::string why_not_;
};

}  // namespace qv::test
