#pragma once
// Formatted writes that never throw: the text is formatted with fmt and handed
// to the stream, whose error indicator records a failed write.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <utility>

template <class... T>
void put(std::FILE* fp, fmt::format_string<T...> format, T&&... args) {
  const std::string text = fmt::format(format, std::forward<T>(args)...);
  std::fwrite(text.data(), 1, text.size(), fp);
}
