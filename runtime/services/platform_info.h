// Platform information by key: the language's query of facts about the
// machine, the program and its environment. Keys match in any case; any key
// not in the table answers "NO_DATA". On this platform "" answers "LINUX" and
// "ID" always uses the device id file (no volume serial exists). Main thread
// only ("GLEXT:" asks the current OpenGL context).
#pragma once

#include "core/rt_string.h"

RtString sys_platform_info(const RtString& key);
// The two-letter code for a Windows interface language id (the runtime's table).
const char* sys_locale_code(uint16_t language_id);
