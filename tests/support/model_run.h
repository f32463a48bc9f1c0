// The program's own picture of a session: the same keys on the in-memory
// console, whose screens the unit tests check against the program's rules.
// Tests that run the real program on a terminal compare each step with it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/screens.h"
#include "term/key_decoder.h"
#include "support/fake_device.h"
#include "support/fake_pc_services.h"
#include "ui/console.h"
#include "util/host.h"

namespace qv::test {

// The screen the in-memory console shows once the program has taken these
// keys and waits for the next one (or has ended).
struct ModelRun {
  ScreenBuffer screen;
  CursorState cursor;
  int status = -1;  // the exit status, or -1 while it still waits for a key
};

// The keys the terminal layer makes of the same bytes: each key's bytes
// through the key decoder, a lone ESC once its pause is over.
inline std::deque<PcKey> pc_keys(const std::vector<std::string>& keys) {
  std::deque<PcKey> out;
  KeyDecoder decoder;
  std::int64_t now_ms = 0;
  for (const std::string& k : keys) {
    decoder.feed(k, now_ms);
    now_ms += 1000;
    while (const std::optional<PcKey> key = decoder.next(now_ms)) out.push_back(*key);
  }
  return out;
}

inline ModelRun run_model(const std::string& dir, const std::vector<std::string>& keys) {
  FakeDevice dev;  // each key arrives when the program waits, as a user's does
  for (const PcKey& k : pc_keys(keys)) dev.key(k);
  dev.idle_limit = 20000;  // polls without a key (the EList scan polls once a line) before the script counts as done
  Console con(dev);
  FakePcServices pc(&con);  // plain DOS 5.0, as the POSIX host answers
  ModelRun run;
  run.status = run_program(con, pc, HostState{}, DosDirectory(dir));
  run.screen = con.screen();
  run.cursor = CursorState{con.viewport().left + con.cursor_column() - 1, con.viewport().top + con.cursor_row() - 1,
                           con.cursor_shape()};
  return run;
}

}  // namespace qv::test
