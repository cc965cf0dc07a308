// Commands on whole arrays: re-dimensioning that keeps the elements which still
// fit, filling from a list of values, pushing onto a one-dimensional string
// array, the size of one dimension, and sorting a range of strings with a
// comparison function. Failures are fatal runtime errors (8 for a push onto a
// string array of more than one dimension, 7 when a block cannot be had).
#pragma once

#include <cstdint>

#include "core/rt_array.h"
#include "core/rt_string.h"

// Negative when a sorts before b, 0 when equal, positive when after.
using RtStringCompare = double (*)(const RtString& a, const RtString& b);

void arr_resize_keep_int(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
void arr_resize_keep_double(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
void arr_resize_keep_string(RtArray& a, int32_t d0, int32_t d1, int32_t d2, int32_t d3);
void arr_set_int_from_list(RtArray& a, int32_t n, const int32_t* values);
void arr_set_double_from_list(RtArray& a, int32_t n, const double* values);
// The text may itself be an element of the array.
void arr_string_push(RtArray& a, const RtString& text);
int32_t arr_dimension_size(const RtArray& a, int32_t dimension);
// Sorts first..last (both included) ascending. Equal elements keep their
// order; time n log n whatever the input; no recursion; any comparison
// function, even an inconsistent or throwing one, leaves a permutation of
// the range.
void arr_quicksort_strings(RtString* first, RtString* last, RtStringCompare compare);
// The comparison's number truncated toward zero to 32 bits (NaN counts as 0).
int32_t arr_sort_compare_call(const RtString& a, const RtString& b, RtStringCompare compare);
