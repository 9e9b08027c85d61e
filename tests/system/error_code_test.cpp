#include <korvo/system/error_code.hpp>

#include <gtest/gtest.h>

TEST(placeholder, builds) { SUCCEED(); }
