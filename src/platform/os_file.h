// The few system calls the text reader makes, one set per system: opening a
// regular file for reading in binary, reading a block, closing. Failures are
// DOS run-time error numbers.
#pragma once

#include <cstddef>
#include <string>

namespace qv::os_file {

// Opens the file at path for reading, bytes exactly as stored (never a text
// mode). Only a regular file opens: anything else fails with 5; a missing
// directory on the way fails with 3, a missing file with 2. Returns the
// descriptor; a failure ends the program with its run-time error.
int open_for_reading(const std::string& path);

// Reads up to n bytes: the count (0 at the end), or -1 with the run-time
// error number in dos_error.
long long read(int fd, char* buf, std::size_t n, int& dos_error);

// Closes the descriptor: 0, or the run-time error number. The descriptor is
// gone either way.
int close(int fd);

}  // namespace qv::os_file
