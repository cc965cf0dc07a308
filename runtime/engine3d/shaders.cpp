// GLSL shader slots: vertex and fragment shaders read whole from disk files,
// registered "mem://" blocks or the packed archive, compiled and linked into
// the engine's slots 0..254, one slot selected for drawing, and float or
// integer uniforms and float attributes set by name on it. Works through the
// device's ARB shader-object entry points; without them every operation does
// nothing. A slot's new objects stay in it whether or not compiling and
// linking succeed.
#include "engine3d/shaders.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/rt_error.h"
#include "core/runtime_state.h"
#include "engine3d/engine.h"
#include "gfx2d/device.h"
#include "services/file_channel.h"
#include "services/pack_archive.h"

namespace {

using ShaderLog = Prisms3D::ShaderLog;

// The missing-support message is given once per process.
bool g_shader_support_reported = true;

bool valid_slot(uint32_t slot) { return slot < Prisms3D::SHADER_SLOTS; }

// What putting a slot's program in use binds: a program that did not link is
// no program, since OpenGL would refuse it and go on drawing with the one
// before.
GLhandleARB usable_program(GLhandleARB program) {
  if (program == 0 || !g_gl.GetObjectParameterivARB) return program;
  GLint linked = 0;
  g_gl.GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
  return linked ? program : 0;
}

// The whole file or block, looked up in the archive first as every media name
// is and read before the next name is resolved; false when there is no name,
// it is found nowhere, cannot be opened or the read comes up short.
bool read_source(const char* name, std::string& source) {
  if (!name || !*name) return false;
  char resolved[PAK_PATH_ROOM];
  if (!pak_extract(g_pak_memory_lookup, name, resolved, 1)) return false;
  FileChannel in{};
  if (!chan_reader_open(in, resolved)) return false;
  bool read = in.size < UINT32_MAX;  // what one read can take
  if (read) {
    source.assign(static_cast<size_t>(in.size), '\0');
    read = chan_reader_read(in, source.data(), static_cast<uint32_t>(in.size));
  }
  chan_reader_close(in);
  return read;
}

// True for a nonzero compile (shader) or link (program) status; otherwise the
// object's info log goes to the callback.
bool shader_check_status(uint32_t object, bool is_shader, ShaderLog log) {
  GLint status = 0;
  g_gl.GetObjectParameterivARB(object, is_shader ? GL_OBJECT_COMPILE_STATUS_ARB : GL_OBJECT_LINK_STATUS_ARB,
                               &status);
  if (status != 0) return true;
  if (log) {
    GLint length = 0;
    g_gl.GetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    if (length > 0) g_gl.GetInfoLogARB(object, length, nullptr, text.data());
    log(text.c_str());
  }
  return false;
}

// Compiles one stage into a new object of the slot; on failure the info log
// and the stage's message go to the callback.
bool compile_stage(GLenum kind, const std::string& source, uint32_t& object, const char* failure, ShaderLog log) {
  object = g_gl.CreateShaderObjectARB(kind);
  const GLcharARB* text = source.c_str();
  g_gl.ShaderSourceARB(object, 1, &text, nullptr);
  g_gl.CompileShaderARB(object);
  if (shader_check_status(object, true, log)) return true;
  if (log) log(failure);
  return false;
}

using LocationLookup = GLint (*)(GLhandleARB program, const GLcharARB* name);

// The location of a name in the current slot's program; -1, and for a name the
// program lacks the kind's message and the name, when there is nothing to set.
GLint locate(const Prisms3D& engine, LocationLookup lookup, const char* name, const char* undefined, ShaderLog log) {
  if (!valid_slot(static_cast<uint32_t>(engine.current_shader))) return -1;
  // Without a usable program nothing has a location, and OpenGL is not asked.
  const GLhandleARB program = usable_program(engine.shader_slots[engine.current_shader].program);
  const GLint location = program != 0 ? lookup(program, name) : -1;
  if (location == -1 && log) {
    log(undefined);
    log(name);
  }
  return location;
}

}  // namespace

bool Prisms3D::shader_load(uint32_t slot, const char* vertex_name, const char* fragment_name, ShaderLog log) {
  if (!valid_slot(slot)) return false;
  if (!g_gl.CreateShaderObjectARB || !g_gl.CompileShaderARB || !g_gl.LinkProgramARB) {
    if (log && g_shader_support_reported) {
      log("No OpenGL 2.0 Shader Support");
      g_shader_support_reported = false;
    }
    return false;
  }
  shader_slot_delete(slot);
  ShaderSlot& s = shader_slots[slot];
  bool ok = false;
  std::string source;
  if (read_source(vertex_name, source)) {
    ok = compile_stage(GL_VERTEX_SHADER_ARB, source, s.vertex_shader, "vertex shader failed", log);
  }
  if (read_source(fragment_name, source)) {
    ok = compile_stage(GL_FRAGMENT_SHADER_ARB, source, s.fragment_shader, "fragment shader failed", log);
  }
  // ok holds the last stage's result: a failed vertex stage is still linked
  // when the fragment stage compiled, and the link reports it.
  if (ok) {
    s.program = g_gl.CreateProgramObjectARB();
    if (s.vertex_shader) g_gl.AttachObjectARB(s.program, s.vertex_shader);
    if (s.fragment_shader) g_gl.AttachObjectARB(s.program, s.fragment_shader);
    g_gl.LinkProgramARB(s.program);
    ok = shader_check_status(s.program, false, log);
    if (!ok && log) log("link shader failed");
  }
  // OpenGL keeps drawing with a deleted program while it is in use: the slot
  // in use is put in use again, with its new program or none.
  if (current_shader == static_cast<int32_t>(slot)) shader_use(current_shader);
  return ok;
}

void Prisms3D::shader_use(int32_t slot) {
  if (!g_gl.UseProgramObjectARB) return;
  if (valid_slot(static_cast<uint32_t>(slot))) {
    current_shader = slot;
    g_gl.UseProgramObjectARB(usable_program(shader_slots[slot].program));
  } else {
    current_shader = -1;
    g_gl.UseProgramObjectARB(0);
  }
}

void Prisms3D::shader_uniform_float(const char* name, float value, ShaderLog log) {
  if (!g_gl.GetUniformLocationARB) return;
  const GLint location = locate(*this, g_gl.GetUniformLocationARB, name, "undefined uniform:", log);
  if (location != -1) g_gl.Uniform1fARB(location, value);
}

void Prisms3D::shader_uniform_int(const char* name, int32_t value, ShaderLog log) {
  if (!g_gl.GetUniformLocationARB) return;
  const GLint location = locate(*this, g_gl.GetUniformLocationARB, name, "undefined uniform:", log);
  if (location != -1) g_gl.Uniform1iARB(location, value);
}

void Prisms3D::shader_attrib(const char* name, float value, ShaderLog log) {
  if (!g_gl.UseProgramObjectARB || !g_gl.GetAttribLocationARB || !g_gl.VertexAttrib1fARB) return;
  const GLint location = locate(*this, g_gl.GetAttribLocationARB, name, "undefined attrib:", log);
  if (location != -1) g_gl.VertexAttrib1fARB(static_cast<GLuint>(location), value);
}

void Prisms3D::shader_slot_delete(uint32_t slot) {
  if (!valid_slot(slot) || !g_gl.DeleteObjectARB) return;
  ShaderSlot& s = shader_slots[slot];
  for (uint32_t* object : {&s.program, &s.vertex_shader, &s.fragment_shader}) {
    if (*object != 0) g_gl.DeleteObjectARB(*object);
    *object = 0;
  }
}

void e3d_cmd_shader_log(const char* text) {
  if (g_debug_mode == 0) return;
  rt_debug_output_cstr((std::string(text) + "\n").c_str());
}

bool e3d_cmd_shader_load(int32_t slot, const RtString& vertex_name, const RtString& fragment_name) {
  return g_prisms3d &&
         g_prisms3d->shader_load(static_cast<uint32_t>(slot), vertex_name.buf, fragment_name.buf, e3d_cmd_shader_log);
}

void e3d_cmd_shader_use(int32_t slot) {
  if (g_prisms3d) g_prisms3d->shader_use(slot);
}

void e3d_cmd_shader_uniform(const RtString& name, double value) {
  if (g_prisms3d) g_prisms3d->shader_uniform_float(name.buf, static_cast<float>(value), e3d_cmd_shader_log);
}
