#include "platform/process/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/terminal/terminal_host.h"

namespace tarnix {

namespace {

void Foreground(int tty, pid_t group) {
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGTTOU, &ign, &old);
    ::tcsetpgrp(tty, group);
    ::sigaction(SIGTTOU, &old, nullptr);
}

}  // namespace

void PosixShell::Run(const char* interpreter) {
    if (!interpreter || !*interpreter) return;
    // What the caller was last sent (the departure message) goes out now,
    // not when the sysop comes back.
    if (link_) link_->Flush();
    int tty = (terminal_ && !terminal_->Headless()) ? terminal_->TtyFd() : -1;
    if (terminal_) terminal_->Suspend();
    const bool ownTerminal = tty >= 0 && ::tcgetpgrp(tty) == ::getpgrp();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The interpreter: default signals, its own process group in the
        // terminal's foreground, the terminal (or nothing) as its standard
        // streams, none of the door's descriptors.
        for (int sig :
             {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
            ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setpgid(0, 0);
        int fd = tty >= 0 ? tty : ::open("/dev/null", O_RDWR);
        if (fd >= 0) {
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::close_range(3, ~0U, 0);
        ::execl(interpreter, interpreter, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid > 0) {
        ::setpgid(pid, pid);
        if (ownTerminal) Foreground(tty, pid);
        int status = 0;
        // Our own signals interrupt the wait; they do not end the run.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (ownTerminal) Foreground(tty, ::getpgrp());
    }
    if (terminal_) terminal_->Resume();
}

}  // namespace tarnix
