// Constant data lists of the program: the generated code lays out each list of numbers and
// texts as a DataList, selects one, and reads its items in order into variables of any type.
// Reading with no list selected or past the last item is fatal (out of data).
#pragma once

#include <cstdint>

#include "core/rt_string.h"

// A null text makes the item the number `value`; otherwise it is that text.
struct DataItem {
  double value;
  const char* text;
};

struct DataList {
  const DataItem* items;
  int32_t count;
  int32_t index;
};

extern DataList* g_data_current;

// Rewinds the list, makes it the current one and returns it.
DataList& rt_data_select(DataList& list);

// Each stores the next item of the current list converted to the variable's type and moves on;
// when there is none, error 20 ends the program and nothing is stored.
void rt_data_read_int(int32_t& target);
void rt_data_read_double(double& target);
void rt_data_read_str(RtString& target);
