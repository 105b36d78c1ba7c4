/*
 * Asserts nothing: it passes when two plug-in resets in a row return.
 */
#include <gtest/gtest.h>

#include "src/frame/test_hooks.h"

TEST(Smoke, ResetTwice) {
    ResetPluginForTest();
    ResetPluginForTest();
}
