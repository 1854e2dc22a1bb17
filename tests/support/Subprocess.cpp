#include "Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char **environ;

namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string> &added)
{
    std::vector<std::string> result;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &a : added)
            if (a.substr(0, a.find('=')) == name)
                replaced = true;
        if (!replaced)
            result.push_back(entry);
    }
    result.insert(result.end(), added.begin(), added.end());
    return result;
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

SubprocessResult runSubprocess(const SubprocessOptions &options)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<char *> argv;
    for (const auto &a : options.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = mergedEnvironment(options.environment);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error(std::string("spawn ") + argv[0] + ": " + strerror(rc));
    close(out[1]);
    close(err[1]);
    // Our read end of stdin stays open, so we can see what the program left unread.
    setNonBlocking(in[0]);
    setNonBlocking(in[1]);
    setNonBlocking(out[0]);
    setNonBlocking(err[0]);
    if (options.closeOutputEarly) {
        close(out[0]);
        out[0] = -1;
    }

    SubprocessResult result;
    size_t written = 0;
    int inputFd = in[1];
    const auto start = std::chrono::steady_clock::now();
    bool terminated = false, killed = false;
    char buffer[65536];

    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    auto closeInput = [&] {
        if (inputFd >= 0)
            close(inputFd);
        inputFd = -1;
    };

    for (;;) {
        if (inputFd >= 0 && written < options.input.size()) {
            ssize_t n = write(inputFd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += size_t(n);
            else if (n < 0 && errno != EAGAIN)
                closeInput();
        }
        if (inputFd >= 0 && written >= options.input.size()) {
            if (options.closeInputAfter ? elapsed() >= *options.closeInputAfter : options.closeInput)
                closeInput();
        }
        if (!terminated && options.terminateAfter && elapsed() >= *options.terminateAfter) {
            kill(pid, SIGTERM);
            terminated = true;
        }
        if (!killed && elapsed() >= options.timeout) {
            kill(pid, SIGKILL);
            killed = true;
        }

        if (out[0] < 0 && err[0] < 0)
            break;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        poll(fds, 2, 10);
        for (int *fd : {&out[0], &err[0]}) {
            if (*fd < 0)
                continue;
            ssize_t n = read(*fd, buffer, sizeof buffer);
            if (n > 0) {
                (fd == &out[0] ? result.out : result.err).append(buffer, size_t(n));
            } else if (n == 0) {
                close(*fd);
                *fd = -1;
            }
        }
    }
    closeInput();
    for (;;) {
        ssize_t n = read(in[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.unreadInput.append(buffer, size_t(n));
    }
    close(in[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
