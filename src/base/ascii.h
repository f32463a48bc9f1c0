// Letter case as DOS knows it: only a to z have capitals.
#pragma once

namespace qv {

constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace qv
