// The file services on Windows: the text reader's bytes through ReadFile,
// the directory search through FindFirstFileW, and the run-time error
// numbers the system's failures give.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/program_stop.h"
#include "files/dos_directory.h"
#include "files/text_file.h"
#include "os/win32/win_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Each line is copied into a string of its own, so the result outlives the reader. A failed open
// leaves through here as a ProgramStop.
std::vector<std::string> read_all(const DosDirectory& dir, std::string_view name) {
  TextFile f;
  f.open(dir, name);
  std::vector<std::string> lines;
  while (f.fetch_next_line()) lines.emplace_back(f.read_line_view(255));
  f.close();
  return lines;
}

// Gives the status carried by the stop, or 0 when the open succeeds, so an unexpected success
// shows up as a mismatch in the caller.
int open_error(const DosDirectory& dir, std::string_view name) {
  try {
    TextFile f;
    f.open(dir, name);
  } catch (const ProgramStop& stop) {
    EXPECT_TRUE(stop.runtime_error);
    return stop.status;
  }
  return 0;
}

// The bytes as stored: no text mode takes the CRs or stops at Ctrl-Z
// before the reader's own rules do.
TEST(Win32TextFile, ReadsTheBytesAsStored) {
  test::TempDir tmp;
  // A lone CR, a CR LF pair and a lone LF each end one line, and Ctrl-Z ends the text, so "after"
  // is not read. The literal is split because a hex escape takes in every hex digit that follows,
  // and the 'a' would join \x1a.
  tmp.write("ENDS.TXT", std::string("cr\rcrlf\r\nlf\nlast\x1a" "after\r\n"));
  // The 0xFF byte has to arrive as data, though as a signed char it equals -1, the usual
  // end-of-file value. The last line has no ending.
  tmp.write("HIGH.TXT", std::string("\xb0\xb1\xdb\r\n\x01\x7f\xff", 8));
  std::string big;
  // Odd numbers end in CR LF and even ones in LF, over 200,000 bytes in all. The final CR LF must
  // not add an empty line, so the count stays at 20000.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  tmp.write("BIG.TXT", big);
  const DosDirectory dir(tmp.path());
  EXPECT_EQ(read_all(dir, "ENDS.TXT"), (std::vector<std::string>{"cr", "crlf", "lf", "last"}));
  EXPECT_EQ(read_all(dir, "high.txt"), (std::vector<std::string>{"\xb0\xb1\xdb", "\x01\x7f\xff"}));
  const std::vector<std::string> lines = read_all(dir, "BIG.TXT");
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines[19999], "line 19999");
}

TEST(Win32TextFile, OpenFailuresGiveDosNumbers) {
  test::TempDir tmp;
  tmp.mkdir("SUB");
  const DosDirectory dir(tmp.path());
  EXPECT_EQ(open_error(dir, "MISSING.TXT"), rt::kFileNotFound);
  // A missing base directory and a missing directory inside the name both count as a path failure,
  // not as a missing file.
  EXPECT_EQ(open_error(DosDirectory(tmp.at("NODIR")), "FILE.TXT"), rt::kPathNotFound);
  EXPECT_EQ(open_error(dir, "NODIR/FILE.TXT"), rt::kPathNotFound);
  EXPECT_EQ(open_error(dir, "SUB"), rt::kAccessDenied);  // a directory
  EXPECT_EQ(open_error(dir, "NUL"), rt::kAccessDenied);  // a device
  // Held open elsewhere without sharing.
  tmp.write("LOCKED.TXT", "x\r\n");
  // Share mode 0 refuses other opens for as long as the handle lives, so it is closed only after
  // the check.
  const HANDLE h = CreateFileA(tmp.at("LOCKED.TXT").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(open_error(dir, "LOCKED.TXT"), rt::kAccessDenied);
  CloseHandle(h);
}

TEST(Win32DosDirectory, FindsRegularFilesByPatternInNameOrder) {
  test::TempDir tmp;
  tmp.mkdir("ELIST000.TXT");  // a directory never matches
  tmp.write("elist612.txt", "b");
  tmp.write("ELIST207.TXT", "a");
  tmp.write("ELIST9999.TXT", "too long");
  tmp.write("FIDONET.NA", "x");
  const DosDirectory dir(tmp.path());
  // Both ELIST207.TXT and elist612.txt match. The first by name wins, although it was written
  // later.
  EXPECT_EQ(dir.find_first("ELIST???.TXT"), "ELIST207.TXT");
  EXPECT_EQ(dir.find_first("elist6*.*"), "elist612.txt");
  EXPECT_EQ(dir.find_first("*.NA"), "FIDONET.NA");
  EXPECT_EQ(dir.find_first("NOTHING.*"), std::nullopt);
  EXPECT_EQ(DosDirectory(tmp.at("NODIR")).find_first("*.*"), std::nullopt);

  // The result is the name as stored on disk, not as the caller spelled it.
  EXPECT_EQ(dir.resolve("fidonet.na"), "FIDONET.NA");
  EXPECT_EQ(dir.resolve("Elist612.TXT"), "elist612.txt");
  EXPECT_EQ(dir.resolve("MISSING"), std::nullopt);
  EXPECT_TRUE(dir.file_exists("fidonet.NA"));
  EXPECT_FALSE(dir.file_exists("elist000.txt"));  // the directory
  EXPECT_FALSE(dir.file_exists("MISSING"));
  EXPECT_FALSE(dir.file_exists(""));
}

TEST(Win32Errors, SystemCodesAsDosNumbers) {
  const struct {
    unsigned long code;
    int dos;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 2},     {ERROR_PATH_NOT_FOUND, 3},   {ERROR_INVALID_NAME, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4}, {ERROR_ACCESS_DENIED, 5},   {ERROR_SHARING_VIOLATION, 5},
      {ERROR_INVALID_HANDLE, 6},     {ERROR_NOT_ENOUGH_MEMORY, 8}, {ERROR_OUTOFMEMORY, 8},
      {ERROR_INVALID_ACCESS, 12},    {ERROR_NOT_READY, 162},       {ERROR_CRC, 100},
  };
  // Several system codes share one number: access denied and a sharing violation both give 5. The
  // code is printed on failure to identify the row.
  for (const auto& c : cases) EXPECT_EQ(win::dos_error_from_win32(c.code), c.dos) << c.code;
}

}  // namespace
}  // namespace qv
