// The machine's load average, printed beside each figure: the benchmarks share the machine, and
// a figure means little without how busy it was.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovrin_bench {

// "load average 2.10 1.85 1.60" (one, five and fifteen minutes).
inline std::string load_average_text() {
  double load[3];
  if (::getloadavg(load, 3) != 3) return "load average unknown";
  char text[64];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// The one-minute figure, for a benchmark's counters.
inline double load_average_1m() {
  double load[1];
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace tovrin_bench
