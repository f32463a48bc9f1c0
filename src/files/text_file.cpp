#include "files/text_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/program_stop.h"
#include "files/dos_error.h"
#include "files/os_file.h"

namespace qv {

namespace {
[[noreturn]] void fail(int code) { throw ProgramStop::error(code); }

// A reader that could not be started: no descriptor, or no memory, thread
// or process to be had.
[[noreturn]] void fail_to_start(const std::system_error& e) {
  fail(e.code().value() == EMFILE || e.code().value() == ENFILE ? rt::kTooManyOpenFiles : rt::kNotEnoughMemory);
}

// The last byte c in p[0, n), or nullptr: memrchr where the C library has
// it (macOS's and Windows' have not).
const void* last_byte(const char* p, char c, std::size_t n) {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || defined(__DragonFly__)
  return ::memrchr(p, c, n);
#else
  while (n > 0)
    if (p[--n] == c) return p + n;
  return nullptr;
#endif
}

}  // namespace

TextFile::~TextFile() { close_quietly(); }

void TextFile::forget_block() {
  pos_ = end_ = 0;
  last_start_ = kUnknown;
  map_made_ = false;
}

void TextFile::close_quietly() noexcept {
  forget_block();
  pending_.reset();
  const ErrnoGuard keep;
  if (fd_ >= 0) (void)os_file::close(std::exchange(fd_, -1));
  reader_.reset();
}

void TextFile::open(const DosDirectory& dir, std::string_view name) {
  (void)open_by(dir, name, Way::Open, nullptr, {});
}

TextFile::Found TextFile::open_existing(const DosDirectory& dir, std::string_view name,
                                        const std::function<bool()>& keep_waiting) {
  return open_by(dir, name, Way::Existing, nullptr, keep_waiting);
}

TextFile::Found TextFile::open_first_match(const DosDirectory& dir, std::string_view pattern, std::string& found,
                                           const std::function<bool()>& keep_waiting) {
  return open_by(dir, pattern, Way::FirstMatch, &found, keep_waiting);
}

void TextFile::open_file(const DosDirectory& dir, std::string_view what, Way way, BlockReader::Opening& o) noexcept {
  using Outcome = BlockReader::Opening::Outcome;
  try {
    std::string name(what);
    if (way == Way::FirstMatch) {
      auto first = dir.find_first(what);
      if (!first) {
        o.outcome = Outcome::NoMatch;
        return;
      }
      name = std::move(*first);
    }
    o.name = name;
    if (way == Way::Open) {
      if (name.empty() || name.find('\0') != std::string::npos) fail(rt::kFileNotFound);
      o.fd = os_file::open_for_reading(dir.path(dir.resolve(name).value_or(name)));
    } else if ((o.fd = dir.open_existing(name)) < 0) {
      o.outcome = Outcome::Missing;
      return;
    }
    o.outcome = Outcome::Opened;
  } catch (const ProgramStop& stop) {
    o.outcome = Outcome::Failed;
    o.error = stop.status;
  } catch (...) {  // no memory for a name
    o.outcome = Outcome::Failed;
    o.error = rt::kNotEnoughMemory;
  }
}

TextFile::Found TextFile::open_by(const DosDirectory& dir, std::string_view what, Way way, std::string* found,
                                  const std::function<bool()>& keep_waiting) {
  using Outcome = BlockReader::Opening::Outcome;
  close_quietly();
  BlockReader::Opening o;
  const bool aside = open_every_file_aside || os_file::dir_may_stall(dir.dir());
  if (!aside) {
    open_file(dir, what, way, o);
  } else {
    try {
      reader_ = std::make_unique<BlockReader>(
          [dir, name = std::string(what), way](BlockReader::Opening& answer) { open_file(dir, name, way, answer); },
          BlockReader::Runs::Process);
    } catch (const std::system_error& e) {
      fail_to_start(e);
    }
    const auto go_on = [&] {
      if (keep_waiting) return keep_waiting();
      if (block_hook_) block_hook_();
      return true;
    };
    while (!reader_->wait_opened(kTurn)) {
      if (go_on()) continue;
      reader_.reset();
      return Found::Abandoned;
    }
    o = reader_->opening();
    if (o.outcome != Outcome::Opened) reader_.reset();
  }
  if (found != nullptr) *found = o.name.str();
  switch (o.outcome) {
    case Outcome::NoMatch:
      return Found::NoMatch;
    case Outcome::Missing:
      return Found::Missing;
    case Outcome::Failed:
      fail(o.error != 0 ? o.error : dos_error_from_errno(EIO));
    case Outcome::Opened:
      break;
  }
  if (aside) {
    runs_ = BlockReader::Runs::Process;
    begin();
  } else if (os_file::may_stall(o.fd)) {
    start(o.fd, BlockReader::Runs::Process, false);
  } else {
    start(o.fd, BlockReader::Runs::Thread, true);
  }
  return Found::Opened;
}

void TextFile::open(int fd, BlockReader::Runs runs) { start(fd, runs, false); }

void TextFile::start(int fd, BlockReader::Runs runs, bool direct) {
  close_quietly();
  runs_ = runs;
  if (direct) {
    fd_ = fd;
    if (!own_) own_ = std::make_unique<char[]>(kBlockSize);
  } else {
    start_reader(fd);
  }
  begin();
}

void TextFile::begin() {
  block_ = nullptr;
  if (!map_) map_ = std::make_unique<std::uint64_t[]>(line_scan::map_words(kBlockSize));
  forget_block();
  done_ = false;
  skip_lf_ = false;
  in_line_ = false;
}

void TextFile::start_reader(int fd) {
  try {
    reader_ = std::make_unique<BlockReader>(fd, runs_);
  } catch (const std::system_error& e) {
    fail_to_start(e);
  }
}

void TextFile::require_open() const {
  if (!is_open()) fail(rt::kFileNotOpen);
}

void TextFile::close() {
  require_open();
  forget_block();
  block_ = nullptr;
  pending_.reset();
  if (fd_ >= 0) {
    if (const int err = os_file::close(std::exchange(fd_, -1)); err != 0) fail(err);
    return;
  }
  // A read still in flight is not waited for: its reader closes the file.
  const int err = std::exchange(reader_, nullptr)->stop();
  if (err != 0) fail(dos_error_from_errno(err));
}

bool TextFile::read_directly() {
  if (pending_) return true;
  if (fd_ < 0) return false;
  int err = 0;
  if (const auto n = os_file::read_without_waiting(fd_, own_.get(), kBlockSize, err)) {
    pending_ = *n >= 0 ? static_cast<long>(*n) : -err;
    return true;
  }
  // The read would wait for the device, or the system cannot tell: the
  // reader takes the file over from where it stands.
  start_reader(std::exchange(fd_, -1));
  return false;
}

bool TextFile::fill() {
  if (done_) {
    pos_ = end_ = 0;
    return false;
  }
  if (block_hook_) block_hook_();
  forget_block();
  if (read_directly()) {
    const auto n = *std::exchange(pending_, std::nullopt);
    block_ = own_.get();
    if (n < 0) {
      done_ = true;
      fail(static_cast<int>(-n));
    }
    end_ = line_scan::text_end(block_, static_cast<std::size_t>(n));
    done_ = n == 0 || end_ < static_cast<std::size_t>(n);
    return end_ > 0;
  }
  while (!reader_->wait(kTurn))
    if (block_hook_) block_hook_();
  const BlockReader::Block b = reader_->take();
  block_ = b.data;
  done_ = b.last;
  if (b.error != 0) fail(dos_error_from_errno(b.error));
  end_ = b.size;
  return end_ > 0;
}

bool TextFile::wait_for_text(std::chrono::milliseconds timeout) {
  require_open();
  if (done_ || pos_ + (skip_lf_ ? 1 : 0) < end_) return true;
  if (read_directly()) return true;
  return reader_->wait(timeout);
}

bool TextFile::text_in_block() {
  if (skip_lf_ && pos_ < end_) {
    skip_lf_ = false;
    if (block_[pos_] == '\n') ++pos_;
  }
  return pos_ < end_;
}

bool TextFile::ensure_data() {
  while (!text_in_block())
    if (!fill()) return false;
  return true;
}


std::size_t TextFile::last_line_start() {
  if (last_start_ == kUnknown || last_start_ < pos_) {
    // After the last LF, and after the last CR that follows it.
    const char* b = block_;
    const void* lf = last_byte(b + pos_, '\n', end_ - pos_);
    const std::size_t from = lf == nullptr ? pos_ : static_cast<std::size_t>(static_cast<const char*>(lf) - b) + 1;
    const void* cr = last_byte(b + from, '\r', end_ - from);
    last_start_ = cr == nullptr ? from : static_cast<std::size_t>(static_cast<const char*>(cr) - b) + 1;
  }
  return last_start_;
}

bool TextFile::end_after_block() {
  require_open();
  return !in_line_ && !ensure_data();
}

std::string_view TextFile::read_line_view(std::size_t cap) {
  for (;;)
    if (const auto line = read_line_step(cap)) return *line;
}

std::optional<std::string_view> TextFile::read_line_step(std::size_t cap) {
  require_open();
  if (!in_line_) {
    if (!ensure_data()) return std::string_view();
    cap_ = std::min(cap, kMaxLine);
    const std::size_t start = pos_;
    const std::size_t e = find_line_end(pos_);
    if (e < end_) {  // the common case: the line ends in this block
      pass_line_end(e);
      return std::string_view(block_ + start, std::min(e - start, cap_));
    }
    // The line goes on in the next block: what is kept of it is copied.
    kept_ = std::min(end_ - start, cap_);
    std::memcpy(line_.data(), block_ + start, kept_);
    pos_ = end_;
    in_line_ = true;
    return std::nullopt;
  }
  if (!fill()) {  // the last line has no line end
    in_line_ = false;
    return std::string_view(line_.data(), kept_);
  }
  const std::size_t e = find_line_end(pos_);
  const std::size_t add = std::min(e, cap_ - kept_);
  std::memcpy(line_.data() + kept_, block_, add);
  kept_ += add;
  if (e == end_) {
    pos_ = end_;
    return std::nullopt;
  }
  pass_line_end(e);
  in_line_ = false;
  return std::string_view(line_.data(), kept_);
}

std::size_t TextFile::skip_lines_without(std::string_view prefix) {
  require_open();
  if (in_line_ || !text_in_block()) return 0;
  const std::size_t to = last_line_start();
  const line_scan::Skipped scan = line_scan::skip_lines_without(block_, pos_, to, end_, prefix);
  pos_ = scan.stop;
  if (scan.stop == end_ && block_[end_ - 1] == '\r') skip_lf_ = true;
  return scan.lines;
}

}  // namespace qv

