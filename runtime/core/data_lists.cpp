// Constant data lists. Relies on RtString's number and text conversions and on the runtime
// error routine. The lists belong to the generated program; the runtime only keeps which one
// is current and moves its index.
#include "core/data_lists.h"

#include "core/rt_error.h"

DataList* g_data_current = nullptr;

namespace {

// The item about to be read, or null after ending the program with error 20.
const DataItem* next_item() {
  DataList* list = g_data_current;
  if (!list || list->index < 0 || list->index >= list->count) {
    rt_raise_fatal(ERR_OUT_OF_DATA);
    return nullptr;
  }
  return &list->items[list->index];
}

void advance() { ++g_data_current->index; }

// Truncation toward zero; a value no 32-bit integer holds gives INT32_MIN, as the processor's
// own truncating conversion does.
int32_t truncate_to_int(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

DataList& rt_data_select(DataList& list) {
  list.index = 0;
  g_data_current = &list;
  return list;
}

void rt_data_read_int(int32_t& target) {
  const DataItem* item = next_item();
  if (!item) return;
  target = item->text ? str_text_to_int(item->text) : truncate_to_int(item->value);
  advance();
}

void rt_data_read_double(double& target) {
  const DataItem* item = next_item();
  if (!item) return;
  target = item->text ? str_text_to_double(item->text) : item->value;
  advance();
}

void rt_data_read_str(RtString& target) {
  const DataItem* item = next_item();
  if (!item) return;
  RtString text;
  if (item->text) str_from_cstr(text, item->text);
  else str_from_double(text, item->value);
  RtString old = target;
  target = text;
  str_release(old);
  advance();
}
