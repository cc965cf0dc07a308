// The maths commands over the C library. Integer remainders and the rectangle
// spans are computed so that no argument can trap or overflow.
#include "core/maths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

double math_sin_deg(double x) { return std::sin(x * MATH_DEG_TO_RAD); }

double math_cos_deg(double x) { return std::cos(x * MATH_DEG_TO_RAD); }

double math_tan_deg(double x) { return std::tan(x * MATH_DEG_TO_RAD); }

double math_atan2_deg(double y, double x) { return std::atan2(y, x) * MATH_RAD_TO_DEG; }

double math_asin_deg(double x) {
  if (x >= 1) return 90;
  if (x <= -1) return -90;
  return std::asin(x) * MATH_RAD_TO_DEG;
}

double math_acos_deg(double x) {
  if (x >= 1) return 0;
  if (x <= -1) return 180;
  return std::acos(x) * MATH_RAD_TO_DEG;
}

double math_pow(double x, double y) { return std::pow(x, y); }

// With errno handling on (the default), the compiler takes the processor's root
// and calls the library only when that is not a number, which sets EDOM.
double math_sqrt(double x) { return std::sqrt(x); }

double math_log(double x) { return std::log(x); }

double math_floor(double x) { return std::floor(x); }

double math_ceil(double x) { return std::ceil(x); }

int32_t math_mod_int(int32_t a, int32_t b) {
  // INT32_MIN % -1 traps on the processor although its remainder is 0.
  if (b == 0 || b == -1) return 0;
  return a % b;
}

double math_mod_float(double x, double y) {
  if (y == 0) return 0;
  return std::fmod(x, y);
}

double math_max_double(double a, double b) { return a > b ? a : b; }

double math_min_double(double a, double b) { return b > a ? a : b; }

double math_min_double_float(double a, float b) { return math_min_double(a, b); }

int32_t math_max_int(int32_t a, int32_t b) { return b >= a ? b : a; }

int32_t math_min_int(int32_t a, int32_t b) { return b <= a ? b : a; }

int32_t math_trunc_to_int(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

int32_t math_saturate_int(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int32_t math_max_int_double(int32_t a, double x) {
  if (!(x > a)) return a;
  return math_trunc_to_int(x);
}

namespace {

struct Span {
  int64_t low;
  int64_t high;
};

// In 64 bits: x + w - 1 must not overflow at the edges of the int range.
Span span_of(int32_t start, int32_t extent) {
  const int64_t s = start;
  const int64_t e = extent > 0 ? s + extent - 1 : extent == 0 ? s : s + extent + 1;
  return {std::min(s, e), std::max(s, e)};
}

bool spans_meet(Span p, Span q) { return std::max(p.low, q.low) <= std::min(p.high, q.high); }

}  // namespace

int32_t math_rects_overlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                           int32_t h2) {
  return spans_meet(span_of(x1, w1), span_of(x2, w2)) && spans_meet(span_of(y1, h1), span_of(y2, h2)) ? 1 : 0;
}
