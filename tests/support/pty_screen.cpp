// What a session's terminal shows: the program's output goes to the
// emulator, except the DEC private mode changes and questions, which the
// session follows (and, for the modes it answers for, answers) itself.
#include <string>
#include <vector>

#include "pty_harness.h"

namespace qv::e2e {

// ---- DEC private modes: set, reset, saved, restored and asked about.

std::string PtySession::as_terminal_takes(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    bool dropped = false;
    for (const std::string& q : ignored_queries_) {
      if (bytes.compare(i, q.size(), q) == 0) {
        i += q.size();
        dropped = true;
        break;
      }
    }
    if (!dropped) out += bytes[i++];
  }
  return repeats_.take(out);
}

void PtySession::show_output(std::string_view output) {
  std::string bytes = held_output_ + as_terminal_takes(output);
  held_output_.clear();
  std::size_t shown = 0;  // bytes before this index are on the emulator
  auto show_up_to = [&](std::size_t end) {
    if (end > shown) emu_.feed(std::string_view(bytes).substr(shown, end - shown));
    shown = end;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') continue;
    // CSI ? params [$] final
    std::size_t j = i + 1;
    if (j >= bytes.size() || bytes[j] != '[') {
      if (j >= bytes.size()) {
        held_output_ = bytes.substr(i);
        bytes.resize(i);
      }
      continue;
    }
    if (++j >= bytes.size() || bytes[j] != '?') {
      if (j >= bytes.size()) {
        held_output_ = bytes.substr(i);
        bytes.resize(i);
      }
      continue;
    }
    std::size_t k = ++j;
    while (k < bytes.size() && ((bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == ';')) ++k;
    bool dollar = false;
    if (k < bytes.size() && bytes[k] == '$') {
      dollar = true;
      ++k;
    }
    if (k >= bytes.size()) {
      held_output_ = bytes.substr(i);
      bytes.resize(i);
      break;
    }
    const char final = bytes[k];
    std::vector<int> params;
    int v = 0;
    for (std::size_t p = j; p <= k - (dollar ? 1 : 0); ++p) {
      if (p < k - (dollar ? 1 : 0) && bytes[p] != ';') {
        v = v * 10 + (bytes[p] - '0');
      } else {
        params.push_back(v);
        v = 0;
      }
    }
    if (!dollar && (final == 'h' || final == 'l')) {
      for (int m : params) modes_[m] = final == 'h';
    } else if (!dollar && final == 's' && saves_modes_) {
      for (int m : params)
        if (modes_.count(m) != 0) saved_modes_[m] = modes_[m];
    } else if (!dollar && final == 'r' && saves_modes_) {
      for (int m : params)
        if (saved_modes_.count(m) != 0) modes_[m] = saved_modes_[m];
    } else if (dollar && final == 'p' && params.size() == 1 && extra_modes_.count(params[0]) != 0) {
      // A question about a mode the harness answers for: it goes no further.
      show_up_to(i);
      const int m = params[0];
      queue_input("\x1b[?" + std::to_string(m) + ";" + (modes_[m] ? "1" : "2") + "$y");
      shown = k + 1;
    }
    i = k;
  }
  show_up_to(bytes.size());
}

std::optional<bool> PtySession::dec_mode(int mode) const {
  const auto it = modes_.find(mode);
  if (it == modes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv::e2e
