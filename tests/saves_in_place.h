// Waits until the saves handed to the saver thread are in place, as a test
// reads the disk after them (the ends' shared bound is not for tests).
#pragma once

#include <chrono>

#include "platform/file_saver.h"

inline void saves_in_place() { plat_saver_settle_all(std::chrono::steady_clock::now() + std::chrono::seconds(30)); }
