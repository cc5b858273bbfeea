// Starting this program again as a helper process of its own (the module watcher, start-up's
// device listing): named as the file it runs, one descriptor of ours as one of its standard
// ones, nothing else of ours open in it, and the signals as a fresh process has them.
#pragma once

#if defined(__unix__)
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace vox {

// Runs `program` (such as "/proc/self/exe") with `args`, `ours` as its descriptor `theirs`, in a
// session of its own when `own_session`. The child's process id, or -1 when it could not start.
inline pid_t start_program_again(const std::string& program, const std::vector<std::string>& args, int ours, int theirs,
                                 bool own_session = false) {
    // Named as the file it runs, also where that is reached through a link such as /proc/self/exe.
    std::error_code unnamed;
    std::string name = std::filesystem::read_symlink(program, unnamed).string();
    if (unnamed) name = program;
    std::vector<std::string> words{name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, ours, theirs);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // what this process opened without O_CLOEXEC
#endif
    // The signals the calling thread holds back are not the helper's to hold back.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_SETSID)
    if (own_session) flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

}  // namespace vox
#endif
