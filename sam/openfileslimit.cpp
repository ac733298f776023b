// Reading and raising RLIMIT_NOFILE.
#include "openfileslimit.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

bool descriptorsToSpare(int reserve)
{
    const OpenFilesLimit limit = openFilesLimit();
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return errno != EMFILE && errno != ENFILE; // a system without /dev/null is not short of descriptors
    ::close(probe);
    return !limit.known || quint64(probe) + quint64(reserve) < limit.soft;
}
