// The normalised run that `mdhost replay` writes and `mdhost compare` reads: one JSON object
// a line (docs/replay.md). Nothing in it depends on the machine, the folder, the wall clock
// or the day the replay ran, so two runs of one build on one recording are equal byte for
// byte, and two builds differ exactly where they behaved differently.
//
//   {"run":"mdhost replay","format":1,"recording":NAME,"date":YYYYMMDD,"plugin":NAME,...}
//   {"step":S,"ms":MS,"clock":"HH:MM:SS.mmm","files":[…],"rows":N}     a step was applied
//   {"step":S,"ms":MS,"ch":"stream"|"ref"|"udp","fn":F,"key":K,"src":…,"f":{…}}
//   {"step":S,"ms":MS,"ch":"log","level":L,"text":T}
//   {"step":S,"ms":MS,"ch":"reply","fn":389|392,"key":K,"f":{…}}
//   {"end":true,"steps":N,"events":N}
#ifndef MDLINK_TOOLS_MDHOST_RUN_FORMAT_H
#define MDLINK_TOOLS_MDHOST_RUN_FORMAT_H

#include <string>
#include <vector>

#include "events.h"

namespace mdhost {

const int kRunFormat = 1;

// What is taken out of the plug-in's texts so that they do not depend on where and when
// the replay ran: the replay folder (in the spelling the plug-in got it and with either
// separator after it) becomes "$DIR/", and the local date the replay ran on becomes the
// recording's date.
struct Normaliser {
    std::string dir;           // the folder the plug-in's configuration names
    std::string today;         // YYYYMMDD the replay ran on
    std::string recordedDate;  // YYYYMMDD of the recording
    std::string Text(const std::string& text) const;
};

// A decoded value (events.h) flattened into a map of field paths: items by tag ("8",
// "53"), a pack's fields below it ("8.last_price"), its layout as "8.@fields" (name:type:
// width:scale, in definition order), a pack of other than one row as "8.@rows" and
// "8[2].last_price"; nested packs the same way ("8.busi_data[3].up_price").
void Flatten(const std::string& prefix, const json& value, const Normaliser& norm, json* out);

// The record a publication is about, from its flattened fields: the code, the spread
// type, the action; "" when it has none.
std::string RecordKey(const json& fields);

// The channel name of a data callback kind ("stream", "ref", "udp", "kind3").
std::string ChannelOf(int kind);

// The plug-in's texts that carry the wall clock (the UDP counters' report every two
// minutes of ticks): left out of a run.
bool IsWallClockText(const std::string& text);

// "HH:MM:SS.mmm" of milliseconds since midnight.
std::string ClockText(long long ms);

// One line of a run: compact JSON, invalid UTF-8 replaced.
std::string RunLine(const json& object);

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_RUN_FORMAT_H
