#pragma once

#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Quillmere::Tests {

// Runs this test binary again in a child, filtered to the tests `filter`
// names and with exactly the environment given ("NAME=value" entries); the
// exit code of the child, or -1. The child is a fresh process (exec after
// fork), so it reads its environment, sanitizer options included, from the
// start. `prepare`, when given, runs in the child just before the exec and
// may make only async-signal-safe calls. The child's test report would mix
// with this one's, so its standard output goes nowhere.
inline int runTestBinaryInChild(
    const std::string& filter, std::vector<std::string> environment, void (*prepare)() = nullptr)
{
    // Everything the child needs is made before the fork.
    const std::string self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
    const std::string filterArgument = "--gtest_filter=" + filter;
    std::vector<char*> argv { const_cast<char*>(self.c_str()), const_cast<char*>(filterArgument.c_str()),
        nullptr };
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (prepare)
            prepare();
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            dup2(quiet, STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace Quillmere::Tests
