/*
 * Brings the plug-in, the clock and the injected faults to a known state around each test. SetDate
 * and SetTick keep what they were given in the fixture, so changing one passes the other on to the
 * clock seam unchanged.
 */
#include "plugin_fixture.h"

#include <cstdio>

#include "host/msgbus/msgbus.h"
#include "src/frame/test_hooks.h"
#include "src/os/os.h"
#include "tests/support/test_os.h"

void PluginTest::SetUp() {
    mdtest::SetOsFaults(mdtest::OsFaults());
    MsgbusFailPacker(0, 0);
    MsgbusFailEsb(0, 0);
    SetDate(year, month, day);
    ResetPlugin();
    config.Set("exchange_enable", "mdlink.dll_S_enable", "1");
}

void PluginTest::ResetPlugin() {
    ResetPluginForTest();
    rec.Clear();
    CallbackRegister(kCallbackData, reinterpret_cast<void*>(&mdtest::Recorder::OnData));
    CallbackRegister(kCallbackMessage, reinterpret_cast<void*>(&mdtest::Recorder::OnMessage));
}

void PluginTest::TearDown() {
    ResetPluginForTest();
    MsgbusFailPacker(0, 0);
    MsgbusFailEsb(0, 0);
    mdtest::RestoreOs();
    rec.Clear();
}

void PluginTest::SetDate(int y, int m, int d) {
    year = y;
    month = m;
    day = d;
    mdos::LocalTime t;
    t.year = y;
    t.month = m;
    t.day = d;
    t.hour = 10;
    // Null until SetTick has been called; after that, later date changes pass the stored tick
    // again.
    mdtest::SetTestClock(&t, hasTick ? &tick : nullptr);
}

void PluginTest::SetTick(uint32_t value) {
    tick = value;
    hasTick = true;
    SetDate(year, month, day);
}

std::string PluginTest::Today() const {
    char text[16];
    // 5 January 2024 becomes "20240105", eight characters and the terminator.
    snprintf(text, sizeof(text), "%04d%02d%02d", year, month, day);
    return text;
}

int PluginTest::Init() {
    return InitHQScan("", 0, 0, &config);
}
