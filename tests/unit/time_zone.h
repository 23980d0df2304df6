// Switches the C runtime's local time zone for the rest of the process.
#pragma once

namespace oxv::test {
void set_time_zone(const char* tz);
}
