// The language's shader commands. They reach the engine's shader slots through
// g_prisms3d (nothing done, false, without it) and report through
// e3d_cmd_shader_log.
#pragma once

#include <cstdint>

#include "core/rt_string.h"

// In debug mode, the text and a line end to the debug output; otherwise nothing.
void e3d_cmd_shader_log(const char* text);
bool e3d_cmd_shader_load(int32_t slot, const RtString& vertex_name, const RtString& fragment_name);
void e3d_cmd_shader_use(int32_t slot);
void e3d_cmd_shader_uniform(const RtString& name, double value);
