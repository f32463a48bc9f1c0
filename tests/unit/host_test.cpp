// Host detection, the DESQview version, the banner and the idle call,
// through PC services whose answers the tests set.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_device.h"
#include "support/screen_text.h"
#include "support/fake_pc_services.h"
#include "support/scoped_env.h"
#include "os/posix/posix_host.h"
#include "util/cursor.h"
#include "util/host.h"

namespace qv {
namespace {

using test::FakeDevice;
using test::FakePcServices;
using test::row_text;
using test::ScopedEnv;

// Each row fixes the answers of the three probes and the host they must lead to. OS/2 wins over
// DESQview, DESQview over Windows, and DOS is what remains. Only major version 20 means OS/2, a
// DESQview AL of 0xFF means absent, and Windows is present only when AX comes back as 0.
TEST(HostDetection, TableOfHosts) {
  struct Case {
    const char* name;
    std::uint8_t major;
    std::uint8_t desqview_al;
    std::uint16_t windows_ax;
    HostKind kind;
  } cases[] = {
      {"plain DOS", 6, 0xFF, 0x160A, HostKind::Dos},
      {"OS/2 at 20", 20, 0xFF, 0x160A, HostKind::Os2},
      {"OS/2 before DESQview and Windows", 20, 0x00, 0, HostKind::Os2},
      {"major 10 is not OS/2", 10, 0xFF, 0x160A, HostKind::Dos},
      {"major 19 is not OS/2", 19, 0xFF, 0, HostKind::Windows},
      {"DESQview", 5, 0x01, 0x160A, HostKind::Desqview},
      {"DESQview before Windows", 5, 0x00, 0, HostKind::Desqview},
      {"Windows", 5, 0xFF, 0, HostKind::Windows},
      {"Windows answers only with 0", 5, 0xFF, 1, HostKind::Dos},
  };
  for (const Case& c : cases) {
    // Fresh services for each row keep one row's answers from leaking into the next.
    FakePcServices pc;
    pc.version = {c.major, 0};
    pc.desqview_al = c.desqview_al;
    pc.windows_ax = c.windows_ax;
    EXPECT_EQ(detect_host(pc), c.kind) << c.name;
  }
}

TEST(HostDetection, DesqviewVersionIsZeroWithoutDesqview) {
  FakePcServices pc;
  pc.desqview_bx = 0x0205;
  // BX already holds a version here, but it must not be believed until AL reports that DESQview is
  // present.
  EXPECT_EQ(query_desqview(pc), 0);
  pc.desqview_al = 0;
  EXPECT_EQ(query_desqview(pc), 0x0205);
}

// DOS versions print the minor number as it is, so 5 and 0 give "5.0", while DESQview pads its own
// to two digits, so 0x0205 gives "2.05". The DESQview bytes are binary: 0x022A is 2 and 42. In
// 0x0296 the minor is 150, and 2 * 100 + 150 = 350 prints as "3.50".
TEST(Banner, LinesByHost) {
  struct Case {
    HostKind kind;
    PcServices::DosVersion dos;
    std::uint16_t desqview;
    const char* second;  // nullptr: no second line at all
  } cases[] = {
      {HostKind::Dos, {5, 0}, 0, "Running under MS-DOS v5.0."},
      {HostKind::Dos, {6, 22}, 0, "Running under MS-DOS v6.22."},
      {HostKind::Dos, {3, 30}, 0, "Running under MS-DOS v3.30."},
      {HostKind::Os2, {20, 30}, 0, "Running under OS/2."},
      {HostKind::Windows, {7, 0}, 0, "Running under Windows."},
      {HostKind::Desqview, {5, 0}, 0x022A, "Running under DESQview v2.42."},
      {HostKind::Desqview, {5, 0}, 0x0205, "Running under DESQview v2.05."},
      {HostKind::Desqview, {5, 0}, 0x0296, "Running under DESQview v3.50."},  // minor 150 carries
      {HostKind::Desqview, {5, 0}, 0x0000, "Running under DESQview v0.00."},
      {static_cast<HostKind>(9), {5, 0}, 0, nullptr},
  };
  for (const Case& c : cases) {
    FakeDevice dev;
    // Set before the console is built on the device, so that the banner starts on row 10, with its
    // second line on row 11 and the cursor left on row 12.
    dev.start_r = 10;
    Console con(dev);
    FakePcServices pc;
    pc.version = c.dos;
    show_banner(con, pc, "Quorvel 1.0fw", HostState{c.kind, c.desqview});
    const std::string first = "Quorvel 1.0fw" + std::string(kBannerNotice);
    EXPECT_EQ(row_text(con, 10, 1, static_cast<int>(first.size())), first);
    EXPECT_EQ(con.screen().at(1, 10).attr, 7);
    if (c.second) {
      const std::string second = c.second;
      // One column more than the text is read and must be blank, which catches a line that runs on
      // past its expected end.
      EXPECT_EQ(row_text(con, 11, 1, static_cast<int>(second.size()) + 1), second + " ") << second;
      EXPECT_EQ(con.cursor_row(), 12);
    } else {
      // The write log is asked instead of the cell, because a blank cell could also be one that
      // was written with a space.
      EXPECT_FALSE(con.written().written(1, 11));
      EXPECT_EQ(con.cursor_row(), 11);
    }
    EXPECT_EQ(con.cursor_column(), 1);
    EXPECT_FALSE(con.written().written(1, 9));  // nothing above the cursor is touched
  }
}

// A known host gets exactly one kind of idle call, with OS/2 and Windows sharing the release. A
// kind outside the known ones makes no call at all.
TEST(IdleSlice, CallByHost) {
  struct Case {
    HostKind kind;
    int dos, dv, rel;
  } cases[] = {{HostKind::Dos, 1, 0, 0},
               {HostKind::Os2, 0, 0, 1},
               {HostKind::Windows, 0, 0, 1},
               {HostKind::Desqview, 0, 1, 0},
               {static_cast<HostKind>(7), 0, 0, 0}};
  for (const Case& c : cases) {
    FakePcServices pc;
    idle_slice(pc, HostState{c.kind, 0});
    EXPECT_EQ(pc.dos_idles, c.dos);
    EXPECT_EQ(pc.desqview_pauses, c.dv);
    EXPECT_EQ(pc.releases, c.rel);
  }
}

TEST(PosixHost, AnswersAsDosFiveAndWindowsOnlyUnderWsl) {
  PosixPcServices pc;
  EXPECT_EQ(pc.dos_version().major, 5);
  EXPECT_EQ(pc.dos_version().minor, 0);
  std::uint16_t bx = 0;
  // With DESQview absent and a major version of 5, neither earlier host can match, so the results
  // below depend on the Windows check alone.
  EXPECT_EQ(pc.desqview_check(bx), 0xFF);
  const ScopedEnv distro("WSL_DISTRO_NAME");
  const ScopedEnv interop("WSL_INTEROP");
  // Both variables are cleared first because the tests may themselves be running under WSL, where
  // either one would already give Windows.
  distro.unset();
  interop.unset();
  EXPECT_EQ(detect_host(pc), HostKind::Dos);
  distro.set("Debian");
  EXPECT_EQ(detect_host(pc), HostKind::Windows);
  // Cleared again so that the second variable is tried alone; either one is enough.
  distro.unset();
  interop.set("/run/WSL/1_interop");
  EXPECT_EQ(detect_host(pc), HostKind::Windows);
}

// What each kind looks like in a character cell of the display: 8 scan lines
// in colour, 14 on a monochrome adapter.
TEST(CursorKind, ShapesInTheCell) {
  struct Display {
    DisplayKind kind;
    int cell_lines;
  } displays[] = {{DisplayKind::Colour, 8}, {DisplayKind::Monochrome, 14}};
  for (const Display& d : displays) {
    SCOPED_TRACE(d.cell_lines);
    FakeDevice dev;
    dev.kind = d.kind;
    Console con(dev);
    // Sets a kind and reads back the shape now in force. A kind that is ignored therefore returns
    // the shape left by the call before it.
    auto shape = [&](std::uint8_t kind) {
      set_cursor_kind(con, kind);
      return con.cursor_shape();
    };
    const CursorShape thin = shape(1), two = shape(2), tall = shape(3);
    EXPECT_TRUE(shape(0).hidden());
    for (const CursorShape& s : {thin, two, tall}) {
      EXPECT_FALSE(s.hidden());
      EXPECT_LE(s.first, s.last);
      EXPECT_LT(s.last, d.cell_lines);
    }
    // Thin: one line in the lower quarter of the cell; two lines: it and the one above or below.
    EXPECT_EQ(thin.first, thin.last);
    EXPECT_GE(4 * thin.first, 3 * d.cell_lines);
    EXPECT_EQ(two.last - two.first, 1);
    EXPECT_GE(4 * two.first, 3 * d.cell_lines);
    EXPECT_TRUE(thin.first == two.first || thin.first == two.last);
    // Tall: from the upper third down to where the two lines end.
    EXPECT_LE(3 * tall.first, d.cell_lines);
    // Sharing the last line means that changing between the two kinds moves only the top of the
    // cursor.
    EXPECT_EQ(tall.last, two.last);
    // Other kinds change nothing.
    set_cursor_kind(con, 3);
    // The tall cursor is set again just before this because the last kind applied was 0, which
    // would leave a hidden cursor to compare with.
    for (std::uint8_t bad : {std::uint8_t{4}, std::uint8_t{255}}) EXPECT_EQ(shape(bad), tall);
    // The program's two: the normal cursor is the thin line.
    cursor_normal(con);
    EXPECT_EQ(con.cursor_shape(), thin);
    cursor_hidden(con);
    EXPECT_TRUE(con.cursor_shape().hidden());
  }
}

TEST(Beep, ToneForTheDurationThenSilence) {
  FakeDevice dev;
  Console con(dev);
  // The device records the sleep instead of waiting, so the whole order can be compared: the tone
  // must still be on during the sleep and go off after it. This is the same sequence that
  // FakeDevice::beeps counts as one beep.
  beep(con, 1600, 20);
  EXPECT_EQ(dev.events, (std::vector<std::string>{"tone 1600", "sleep 20", "off"}));
}

}  // namespace
}  // namespace qv
