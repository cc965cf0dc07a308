// The named forms of the language's "+" and "+=" (core/string_operators.h).
// Every form is the same two steps: build the result from the left operand,
// append the right one, using RtString's construction and append rules. Two
// texts are joined in one allocation of the capacity those steps end with. A
// number on the left is formatted straight into the result, so the join fits
// in the room its conversion reserved; a number on the right goes through a
// temporary. When an allocation throws, the temporary and the partly built
// result are released and the operands are left as they were.
#include "core/string_operators.h"

namespace {

void start(RtString& r, const RtString& s) { str_copy(r, s); }
void start(RtString& r, const char* text) { str_from_cstr(r, text); }
void start(RtString& r, int32_t value) { str_from_int(r, value); }
void start(RtString& r, int64_t value) { str_from_int64(r, value); }
void start(RtString& r, float value) { str_from_float(r, value); }
void start(RtString& r, double value) { str_from_double(r, value); }

void add(RtString& r, const RtString& s) { str_append(r, s); }
void add(RtString& r, const char* text) { str_append_cstr(r, text); }

template <StrNumber N>
void add(RtString& r, N value) {
  RtString text;
  start(text, value);
  try {
    str_append(r, text);
  } catch (...) {
    str_release(text);
    throw;
  }
  str_release(text);
}

struct Bytes {
  const char* p;
  uint32_t n;
};
Bytes bytes_of(const RtString& s) { return {s.buf, s.length}; }
Bytes bytes_of(const char* text) { return {text, str_cstr_length(text)}; }

template <class L, class R>
RtString join(const L& left, const R& right) {
  if constexpr (!StrNumber<L> && !StrNumber<R>) {
    const Bytes a = bytes_of(left), b = bytes_of(right);
    return str_join_bytes(a.p, a.n, b.p, b.n);
  } else {
    RtString r;
    start(r, left);
    try {
      add(r, right);
    } catch (...) {
      str_release(r);
      throw;
    }
    return r;
  }
}

}  // namespace

RtString str_concat_str_cstr(const RtString& s, const char* text) { return join(s, text); }
RtString str_concat_cstr_cstr(const char* a, const char* b) { return join(a, b); }
RtString str_concat_int_cstr(int32_t value, const char* text) { return join(value, text); }
RtString str_concat_int_str(int32_t value, const RtString& s) { return join(value, s); }
RtString str_concat_int64_cstr(int64_t value, const char* text) { return join(value, text); }
RtString str_concat_int64_str(int64_t value, const RtString& s) { return join(value, s); }
RtString str_concat_float_cstr(float value, const char* text) { return join(value, text); }
RtString str_concat_float_str(float value, const RtString& s) { return join(value, s); }
RtString str_concat_double_cstr(double value, const char* text) { return join(value, text); }
RtString str_concat_double_str(double value, const RtString& s) { return join(value, s); }
RtString str_concat_cstr_int(const char* text, int32_t value) { return join(text, value); }
RtString str_concat_cstr_int64(const char* text, int64_t value) { return join(text, value); }
RtString str_concat_cstr_float(const char* text, float value) { return join(text, value); }
RtString str_concat_cstr_double(const char* text, double value) { return join(text, value); }
RtString str_concat_str_int(const RtString& s, int32_t value) { return join(s, value); }
RtString str_concat_str_int64(const RtString& s, int64_t value) { return join(s, value); }
RtString str_concat_str_float(const RtString& s, float value) { return join(s, value); }
RtString str_concat_str_double(const RtString& s, double value) { return join(s, value); }

void str_append_int(RtString& target, int32_t value) { add(target, value); }
void str_append_int64(RtString& target, int64_t value) { add(target, value); }
void str_append_float(RtString& target, float value) { add(target, value); }
void str_append_double(RtString& target, double value) { add(target, value); }
