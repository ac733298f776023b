// Reading and raising RLIMIT_NOFILE.
#include "openfileslimit.h"

#include <sys/resource.h>

OpenFilesLimit openFilesLimit()
{
    OpenFilesLimit limit;
    struct rlimit now
    {
    };
    if (getrlimit(RLIMIT_NOFILE, &now) != 0)
        return limit;
    limit.soft = now.rlim_cur;
    limit.hard = now.rlim_max;
    limit.known = true;
    return limit;
}

OpenFilesLimit raiseOpenFilesLimit()
{
    struct rlimit now
    {
    };
    if (getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur != now.rlim_max) {
        now.rlim_cur = now.rlim_max;
        // A refusal leaves the limit as it was; the program then runs with fewer streams.
        setrlimit(RLIMIT_NOFILE, &now);
    }
    return openFilesLimit();
}
