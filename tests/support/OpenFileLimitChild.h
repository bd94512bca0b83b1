#pragma once

// Tests that need a process with few file descriptors run in a child: this
// test binary again, filtered to the one test, with its limit of open files
// lowered before the exec. The test process keeps its own limit.

#include "support/TestBinaryChild.h"

#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

extern char** environ;

namespace Quillmere::Tests {

// Set in the environment of the child.
constexpr const char* openFileLimitChildVariable = "QUILLMERE_OPEN_FILE_LIMIT_CHILD";
// The limit of the child, the common default of a desktop session.
constexpr rlim_t childOpenFileLimit = 1024;

inline bool isOpenFileLimitChild()
{
    return std::getenv(openFileLimitChildVariable) != nullptr;
}

// Runs `testName` in a child whose limit of open files is
// childOpenFileLimit; the child's exit code (0 when its test passed).
inline int runWithOpenFileLimit(const std::string& testName)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    environment.push_back(std::string(openFileLimitChildVariable) + "=1");
    return runTestBinaryInChild(testName, environment, [] {
        rlimit files {};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
            files.rlim_cur = childOpenFileLimit;
            setrlimit(RLIMIT_NOFILE, &files);
        }
    });
}

// Descriptors this process has open now: the numbers below its limit that
// fstat answers for (which needs no descriptor of its own).
inline int openDescriptorCount()
{
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    const int limit = files.rlim_cur == RLIM_INFINITY || files.rlim_cur > 65536 ? 65536 : int(files.rlim_cur);
    int count = 0;
    struct stat info = {};
    for (int fd = 0; fd < limit; ++fd)
        count += fstat(fd, &info) == 0 ? 1 : 0;
    return count;
}

} // namespace Quillmere::Tests
