/*
 * Sets TZ in the environment, then makes the C runtime read it again so that later conversions
 * follow.
 */
#include "unit/time_zone.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace oxv::test {

void set_time_zone(const char* tz) {
#if defined(_WIN32)
    std::string assignment = std::string("TZ=") + tz;
    _putenv(assignment.c_str());
    _tzset();
#else
    setenv("TZ", tz, 1);
    tzset();
#endif
}

}  // namespace oxv::test
