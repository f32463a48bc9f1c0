// The PC's 16 colours (the VGA text palette) and the 256-colour table as
// xterm and the terminals that follow it define it, for telling which PC
// colour a terminal shows and for painting PC colours independently of the
// program. (libvterm's own cube has other levels: it is not asked.)
#pragma once

#include <array>
#include <cstdlib>

namespace qv::test {

// By PC colour: black, blue, green, cyan, red, magenta, brown, light grey,
// then the bright ones.
inline constexpr int kVga[16][3] = {{0, 0, 0},    {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                    {170, 0, 0},  {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                    {85, 85, 85}, {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                    {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};

// Entry n (16-255) of the 256-colour table: the 6x6x6 cube, then 24 greys.
inline std::array<int, 3> xterm256_rgb(int n) {
  static constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
  n -= 16;
  if (n < 216) return {kLevel[n / 36], kLevel[n / 6 % 6], kLevel[n % 6]};
  const int grey = 8 + 10 * (n - 216);
  return {grey, grey, grey};
}

// The PC colour a colour comes within a few steps of in every channel, or -1.
inline int pc_colour_near(int r, int g, int b) {
  constexpr int kNear = 10;
  for (int i = 0; i < 16; ++i)
    if (std::abs(r - kVga[i][0]) <= kNear && std::abs(g - kVga[i][1]) <= kNear && std::abs(b - kVga[i][2]) <= kNear)
      return i;
  return -1;
}

// The entry of the 256-colour table nearest to a PC colour.
inline int xterm256_nearest(int pc) {
  int best = 16, best_d = 1 << 30;
  for (int n = 16; n < 256; ++n) {
    const auto c = xterm256_rgb(n);
    int d = 0;
    for (int k = 0; k < 3; ++k) d += (c[k] - kVga[pc][k]) * (c[k] - kVga[pc][k]);
    if (d < best_d) best = n, best_d = d;
  }
  return best;
}

}  // namespace qv::test
