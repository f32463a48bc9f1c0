// Ending the program from deep inside: a ProgramStop is thrown and caught by
// run_program, which reports a run-time error when the stop is one; main then
// restores the terminal and exits with the status.
#pragma once

namespace qv {

struct ProgramStop {
  int status = 0;
  // A run-time error: "Runtime error " and the status are written at the
  // cursor before the end.
  bool runtime_error = false;

  // An orderly end whose screen already says why (or needs nothing said).
  static constexpr ProgramStop exit(int status) { return {status, false}; }
  // A failed file or console operation, with its DOS run-time error number.
  static constexpr ProgramStop error(int code) { return {code, true}; }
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
constexpr int kDiskWrite = 101;
constexpr int kFileNotOpen = 103;
constexpr int kDeviceWriteFault = 160;
constexpr int kDeviceReadFault = 161;
constexpr int kHardwareFailure = 162;
}  // namespace rt

}  // namespace qv
