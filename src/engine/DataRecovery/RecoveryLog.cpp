#include "engine/DataRecovery/RecoveryLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "engine/Common/CatchExeception.h"

void RecoveryLog(const char* format, ...) {
    // The caller reports the failure it logs by its error number after this: the log keeps it.
    const int error = errno;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    CatchExeception::Instance()->WriteLog("%s", line);
    errno = error;
}
