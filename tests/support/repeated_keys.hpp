// Calls whose text gives a key more than once, at the call's own level and inside its arguments
// at every depth, and what every reader of calls must make of them: the last value stands, in
// the place of the first. The window's bridge and the headless tool both run this table.
#pragma once

#include <string_view>

namespace tamsel::testing {

struct RepeatedKeyCase {
    // The call's members, besides any a caller adds of its own ("secret", "window", …).
    std::string_view members;
    std::string_view cmd;
    // The arguments as read, in compact JSON.
    std::string_view args;
};

inline constexpr RepeatedKeyCase repeated_key_cases[] = {
    {R"("cmd":"load_settings","args":{})", "load_settings", R"({})"},
    {R"("cmd":"load_settings","cmd":"get_skin","args":{})", "get_skin", R"({})"},
    {R"("cmd":"get_skin","args":{"a":1},"args":{"b":2})", "get_skin", R"({"b":2})"},
    {R"("args":{"search":"one"},"cmd":"list_music_library","args":{"search":"two"})",
     "list_music_library", R"({"search":"two"})"},
    {R"("cmd":"withdraw_song","args":{"songId":"a","songId":"b","songId":"c"})", "withdraw_song",
     R"({"songId":"c"})"},
    // Inside a record, before the record is mapped: the last field stands, in the first's place.
    {R"("cmd":"save_settings","args":{"request":{"ramMb":1024,"width":1280,"ramMb":4096}})",
     "save_settings", R"({"request":{"ramMb":4096,"width":1280}})"},
    {R"("cmd":"set_skin","args":{"request":[{"k":1,"k":[{"z":1,"z":null}]}]})", "set_skin",
     R"({"request":[{"k":[{"z":null}]}]})"},
    // A repeated record is replaced whole, not combined with the earlier one.
    {R"("cmd":"save_settings","args":{"request":{"ramMb":1},"request":{"width":2}})",
     "save_settings", R"({"request":{"width":2}})"},
};

}  // namespace tamsel::testing
