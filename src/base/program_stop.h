// Ending the program from deep inside: a ProgramStop is thrown and caught by
// run_program, which reports a run-time error when the stop is one; main then
// restores the terminal and exits with the status.
#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>

#include "base/bounded_string.h"

namespace qv {

struct ProgramStop {
  int status = 0;
  // A run-time error: "Runtime error " and the status are written at the
  // cursor before the end.
  bool runtime_error = false;
  // The line the screen shows about the stop ("FIDONET.NA NOT FOUND!",
  // "Runtime error 8"), for a terminal that could not show the screen.
  // Empty when nothing is said. Held without allocating: a stop for lack of
  // memory carries it too.
  BoundedString<80> report;

  // An orderly end whose screen already says why (or needs nothing said).
  static ProgramStop exit(int status, std::string_view said = {}, std::string_view said_more = {}) {
    ProgramStop s;
    s.status = status;
    s.report.append(said);
    s.report.append(said_more);
    return s;
  }
  // A failed file or console operation, with its DOS run-time error number.
  static ProgramStop error(int code) {
    ProgramStop s;
    s.status = code;
    s.runtime_error = true;
    s.report.append("Runtime error ");
    char digits[12];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, code);
    s.report.append(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
    return s;
  }
};

// DOS run-time error numbers used for failed file and console operations.
namespace rt {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kInvalidAccessCode = 12;
constexpr int kDiskRead = 100;
constexpr int kFileNotOpen = 103;
constexpr int kDeviceWriteFault = 160;
constexpr int kDeviceReadFault = 161;
constexpr int kHardwareFailure = 162;
}  // namespace rt

}  // namespace qv
