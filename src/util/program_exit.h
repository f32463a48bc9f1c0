// Ending the program from deep inside: thrown, caught in main, which restores
// the terminal and exits with the status.
#pragma once

namespace qv {

struct ProgramExit {
  int status;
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

namespace qv {

// A failed file or console operation: main shows "Runtime error " and the
// code at the cursor and exits with the code.
struct RuntimeError {
  int code;
};

}  // namespace qv
