// The language's maths commands: trigonometry in degrees, powers, roots, logs,
// rounding, remainders that answer 0 for a zero divisor, minimum and maximum,
// and the rectangle overlap test. No operation reports an error: not-a-number
// values and infinities from the C library pass through.
#pragma once

#include <cstdint>

constexpr double MATH_DEG_TO_RAD = 0.017453292519943295;
constexpr double MATH_RAD_TO_DEG = 57.29577951308232;

double math_sin_deg(double x);
double math_cos_deg(double x);
double math_tan_deg(double x);
double math_atan2_deg(double y, double x);
// Clamped: 90 from 1 up, -90 from -1 down.
double math_asin_deg(double x);
// Clamped: 0 from 1 up, 180 from -1 down.
double math_acos_deg(double x);

double math_pow(double x, double y);
// A negative x gives the C library's answer and its domain error (errno).
double math_sqrt(double x);
double math_log(double x);
double math_floor(double x);
double math_ceil(double x);

// Remainder with the quotient truncated toward zero (sign of a); 0 when b is 0,
// and 0 for INT32_MIN by -1, whose quotient does not fit.
int32_t math_mod_int(int32_t a, int32_t b);
// fmod(x, y); 0 when y is zero of either sign.
double math_mod_float(double x, double y);

// The second argument wins ties and not-a-number comparisons.
double math_max_double(double a, double b);
double math_min_double(double a, double b);
double math_min_double_float(double a, float b);
int32_t math_max_int(int32_t a, int32_t b);
int32_t math_min_int(int32_t a, int32_t b);
// x truncated toward zero, held at the int range's ends; not-a-number gives 0.
// (Converting a double beyond the int range is undefined behaviour.)
int32_t math_trunc_to_int(double x);
// v held at the int range's ends.
int32_t math_saturate_int(int64_t v);
// The larger of a and x, truncated toward zero; saturates at the int range, and
// a not-a-number x gives a.
int32_t math_max_int_double(int32_t a, double x);

// 1 when the rectangles share a pixel. A zero width or height counts as one
// pixel; a negative one extends left or up from x or y.
int32_t math_rects_overlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                           int32_t h2);
