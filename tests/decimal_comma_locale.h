// Sets the whole process to a decimal-comma locale for a test, as a library
// that calls setlocale(LC_ALL, "") under one does, and puts "C" back after.
// A test skips when the machine lacks the locale (scripts/setup makes it).
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
  }
  ~DecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool active() const { return active_; }
  static constexpr const char* missing = "the locale de_DE.UTF-8 is not installed (scripts/setup generates it)";

 private:
  bool active_;
};
