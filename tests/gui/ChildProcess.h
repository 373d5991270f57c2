// Child processes for the end-to-end tests that run the real program.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace talvoro::testing {

// A child process of the end-to-end tests in a process group of its own (so that a timeout ends an
// X server and the program under it together), `environment` added to ours, standard input from
// /dev/null, both outputs into `logFile` (appended to, or replaced). Killed with its group when it
// goes.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::filesystem::path& logFile, bool isLogReplaced = false) {
        std::vector<std::string> envStrings;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            envStrings.emplace_back(*entry);
        }
        envStrings.insert(envStrings.end(), environment.begin(), environment.end());
        std::vector<char*> argvPointers;
        for (const std::string& argument : argv) {
            argvPointers.push_back(const_cast<char*>(argument.c_str()));
        }
        argvPointers.push_back(nullptr);
        std::vector<char*> envPointers;
        for (const std::string& entry : envStrings) {
            envPointers.push_back(const_cast<char*>(entry.c_str()));
        }
        envPointers.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const int log = open(logFile.c_str(),
                                 O_WRONLY | O_CREAT | (isLogReplaced ? O_TRUNC : O_APPEND), 0644);
            const int nullInput = open("/dev/null", O_RDONLY);
            dup2(nullInput, STDIN_FILENO);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execve(argvPointers[0], argvPointers.data(), envPointers.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !isEnded_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status, or -1 when it did not end in time (it is killed then) or was killed.
    int Wait(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                isEnded_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        isEnded_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Terminate() {
        if (pid_ > 0 && !isEnded_) {
            kill(-pid_, SIGTERM);
            Wait(std::chrono::seconds(10));
        }
    }

private:
    pid_t pid_ = -1;
    bool isEnded_ = false;
};

} // namespace talvoro::testing
