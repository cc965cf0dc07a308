// A test's own RtString: built from a std::string, released at scope end.
#pragma once

#include <string>

#include "core/rt_string.h"

struct Text {
  RtString s;
  Text(const std::string& t = "") { str_from_cstr(s, t.c_str()); }
  ~Text() { str_release(s); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  std::string str() const { return std::string(s.buf, s.length); }
};
