// A share for quorvel.exe under wine: the sample lists on a mount of the
// test file system (support/slow_mount.h) whose chosen calls of the EList
// wait, reached as \\HOST\share through the wine prefix's dosdevices/unc.
// The program takes a UNC directory for a share: its search, opens and
// reads go to the reader's thread. It is started there by qv_run_in.exe
// (tests/win32/run_in), as wine starts no program in a UNC directory named
// to CreateProcessW.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/slow_mount.h"

namespace qv::test {

class WineShare {
 public:
  // wine: the wine command, which makes the prefix first where it is not
  // made yet (a dosdevices folder made before wine's own would spoil it).
  WineShare(const std::string& wine, const std::string& slow_fs, const std::string& examples, int delay_ms,
            const std::string& what = "read")
      : mount_(std::make_unique<SlowMount>(slow_fs, examples, "ELIST", delay_ms, what)) {
    if (!mount_->why_not().empty()) return;
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    const std::filesystem::path root =
        prefix != nullptr ? std::filesystem::path(prefix) : std::filesystem::path(home ? home : "") / ".wine";
    if (!std::filesystem::exists(root / "dosdevices")) {
      const std::string boot = "'" + wine + "' wineboot -i >/dev/null 2>&1";
      (void)std::system(boot.c_str());
    }
    static int made = 0;
    host_ = "qvshare" + std::to_string(::getpid()) + "n" + std::to_string(++made);
    link_ = root / "dosdevices" / "unc" / host_ / "share";
    std::filesystem::create_directories(link_.parent_path());
    std::filesystem::create_directory_symlink(mount_->path(), link_);
  }
  ~WineShare() {
    std::error_code ec;
    if (!link_.empty()) std::filesystem::remove_all(link_.parent_path(), ec);
  }
  WineShare(const WineShare&) = delete;
  WineShare& operator=(const WineShare&) = delete;

  // Empty when the share is there, else why not.
  [[nodiscard]] std::string why_not() const { return mount_ ? mount_->why_not() : std::string(); }
  SlowMount& mount() { return *mount_; }
  // The mount's end answers every call it holds, as a share that comes back
  // does: Linux ends no process while one of its threads waits for a FUSE
  // call the file system has taken.
  void end() { mount_.reset(); }

  // What follows wine on its command line to run `exe` (a path of this
  // system) in the share with `run_in` (qv_run_in.exe).
  [[nodiscard]] std::vector<std::string> command(const std::string& run_in, const std::string& exe) const {
    std::string dos_exe = "Z:" + std::filesystem::absolute(exe).lexically_normal().string();
    std::replace(dos_exe.begin(), dos_exe.end(), '/', '\\');
    return {run_in, "\\\\" + host_ + "\\share", dos_exe};
  }

 private:
  std::unique_ptr<SlowMount> mount_;
  std::string host_;
  std::filesystem::path link_;
};

}  // namespace qv::test
