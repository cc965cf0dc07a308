// The water shader demonstration on a real device: the shader from
// Media/water.frag in use, and its time uniform set at most once per 60 ms
// of frame time.
#define GL_GLEXT_PROTOTYPES
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "core/runtime_state.h"
#include "engine_globals_fixture.h"

namespace viewer_test {
namespace {

class WaterShaderTest : public ViewerEngineTest {
 protected:
  float time_uniform() {
    const GLhandleARB program = g_prisms3d->shader_slots[1].program;
    float value = -1;
    glGetUniformfvARB(program, glGetUniformLocationARB(program, "time"), &value);
    return value;
  }
};

TEST_F(WaterShaderTest, TimeUniformIsSetOncePerSixtyMillisecondsOfFrames) {
  folder.write("Media/water.frag", std::string("uniform float time;\nvoid main() { gl_FragColor = vec4(time); }\n"));
  g_start_time = 0;
  g_prev_frame_time = 0;
  g_frame_time = 25;  // each frame 25 ms long
  EXPECT_EQ(viewer_water_shader_demo(), 1);
  EXPECT_EQ(viewer_water_shader_demo(), 1);
  EXPECT_EQ(g_viewer.water_elapsed, 50);
  EXPECT_EQ(time_uniform(), 0) << "not set before 60 ms";
  viewer_water_shader_demo();
  EXPECT_EQ(g_viewer.water_elapsed, 0);
  const float set = time_uniform();
  EXPECT_GT(set, 0);
  EXPECT_FLOAT_EQ(set, static_cast<float>(g_viewer.water_time));
  viewer_water_shader_demo();
  EXPECT_EQ(time_uniform(), set) << "25 ms later the uniform stays";
}

}  // namespace
}  // namespace viewer_test
