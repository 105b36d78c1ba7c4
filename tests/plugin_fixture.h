// The fixture of tests that drive the plug-in's exports: a fresh plug-in, both callbacks
// registered with the recorder, the local date held by the clock seam and a temporary
// folder for the files a test writes.
#ifndef MDLINK_TESTS_PLUGIN_FIXTURE_H
#define MDLINK_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "src/frame/exports.h"
#include "tests/support/test_host.h"

class PluginTest : public ::testing::Test {
  protected:
    // Resets the plug-in, clears the recorder, registers both callbacks, sets the date to
    // 5 January 2024 10:00 and enables the plug-in in the configuration.
    void SetUp() override;
    // Resets the plug-in and restores the real clock and the file faults.
    void TearDown() override;

    // Moves the local date (10:00:00) and optionally the tick count.
    void SetDate(int year, int month, int day);
    void SetTick(uint32_t tick);
    // The seam's date as "YYYYMMDD".
    std::string Today() const;
    // Builds the plug-in anew, registers both callbacks and clears the recorder.
    void ResetPlugin();
    // InitHQScan with the configuration.
    int Init();

    mdtools::IniConfig config;
    mdtest::TempDir dir;
    mdtest::Recorder& rec = mdtest::Recorder::Get();
    int year = 2024, month = 1, day = 5;
    uint32_t tick = 0;
    bool hasTick = false;
};

#endif  // MDLINK_TESTS_PLUGIN_FIXTURE_H
