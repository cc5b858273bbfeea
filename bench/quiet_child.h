// Starts the program a benchmark watches on the X server: a child without the watcher's X
// connection, whose own output would mix with the figures and so goes to /dev/null.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// The child's process id; argv as execvp takes it.
inline pid_t start_quiet_child(Display* display, char** argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ConnectionNumber(display));
        if (int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp(argv[0], argv);
        std::perror("exec");
        ::_exit(127);
    }
    return pid;
}
