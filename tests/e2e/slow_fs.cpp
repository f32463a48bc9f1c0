// A read-only FUSE file system for tests: it shows the files of a directory,
// and every read of a file whose name begins with a given prefix (letter
// case ignored) waits a given number of milliseconds first, as a file on a
// slow network share does. Reads bypass the page cache, so that every one
// waits. WHAT says which calls wait: "read" (the default), "open" (the
// opening of such a file), "readdir" (every listing of a directory), or
// several of them joined by commas.
//   qv_slow_fs BACKING_DIR MOUNT_POINT PREFIX DELAY_MS [WHAT]
// Runs in the foreground until unmounted. It prints "mounted" on standard
// output once the mount is there, "slow read", "slow open" or "slow
// readdir" as a call begins to wait, "over read" (and so on) as its wait
// ends, or why it could not mount on standard error (exit status 1).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <thread>
#include <chrono>

namespace {

std::string g_backing;
std::string g_prefix;
int g_delay_ms = 0;
bool g_slow_read = true;
bool g_slow_open = false;
bool g_slow_readdir = false;

std::string backing(const char* path) { return g_backing + path; }

bool slow(const char* path) {
  const char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  return strncasecmp(name, g_prefix.c_str(), g_prefix.size()) == 0;
}

// Said first, so that a test can wait for a call to be under way, and
// again once the wait is over, so that it can tell one is under way now.
void wait_as(const char* what) {
  std::printf("slow %s\n", what);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_delay_ms));
  std::printf("over %s\n", what);
  std::fflush(stdout);
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
  return ::lstat(backing(path).c_str(), st) == 0 ? 0 : -errno;
}

int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (g_slow_readdir) wait_as("readdir");
  DIR* d = ::opendir(backing(path).c_str());
  if (!d) return -errno;
  while (const dirent* e = ::readdir(d)) fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  ::closedir(d);
  return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  if (g_slow_open && slow(path)) wait_as("open");
  const int fd = ::open(backing(path).c_str(), O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  fi->direct_io = 1;
  return 0;
}

int fs_read(const char* path, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  if (g_slow_read && slow(path)) wait_as("read");
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fs_release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

void* fs_init(fuse_conn_info*, fuse_config* cfg) {
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  std::printf("mounted\n");
  std::fflush(stdout);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: qv_slow_fs BACKING_DIR MOUNT_POINT PREFIX DELAY_MS [read,open,readdir]\n");
    return 2;
  }
  g_backing = argv[1];
  g_prefix = argv[3];
  g_delay_ms = std::atoi(argv[4]);
  if (argc == 6) {
    const std::string what = std::string(",") + argv[5] + ",";
    g_slow_read = what.find(",read,") != std::string::npos;
    g_slow_open = what.find(",open,") != std::string::npos;
    g_slow_readdir = what.find(",readdir,") != std::string::npos;
  }
  fuse_operations ops{};
  ops.getattr = fs_getattr;
  ops.readdir = fs_readdir;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.release = fs_release;
  ops.init = fs_init;
  // Foreground, one thread per request (a slow read holds up no other).
  char arg0[] = "qv_slow_fs";
  char fg[] = "-f";
  char opt[] = "-o";
  char opts[] = "ro,default_permissions";
  char* args[] = {arg0, fg, opt, opts, argv[2], nullptr};
  return fuse_main(5, args, &ops, nullptr) == 0 ? 0 : 1;
}
