// The few system calls the text reader makes, one set per system: opening a
// regular file for reading in binary, reading a block, closing. Failures are
// DOS run-time error numbers.
#pragma once

#include <cstddef>
#include <optional>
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

// Reads up to n bytes if that needs no wait for a device (what the page
// cache holds): the count, or -1 with the run-time error number in
// dos_error; nothing when the read would wait, or the system cannot tell,
// and the caller's reader should take the file over.
std::optional<long long> read_without_waiting(int fd, char* buf, std::size_t n, int& dos_error);

// True for a file on a network or FUSE file system, whose reads may take
// any time and may not be interrupted: its reader is a process of its own.
// Where the system can tell from what it knows of its mounts, the file
// system is not asked (asking could stall too).
bool may_stall(int fd);

// The same for a directory on such a file system: its search, the
// existence test and the opening of its files go to a reader of their own
// too. Asks the directory's file system nothing where may_stall does not.
bool dir_may_stall(const std::string& dir);

// Closes the descriptor: 0, or the run-time error number. The descriptor is
// gone either way.
int close(int fd);

}  // namespace qv::os_file
