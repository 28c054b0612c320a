// The local date and time, for writers that stamp their files.
#pragma once

#include <ctime>

namespace lumora {

inline std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
#ifdef _WIN32
  localtime_s(&t, &now);
#else
  localtime_r(&now, &t);
#endif
  return t;
}

}  // namespace lumora
