#include "platform/process/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>

#include "platform/process/signals.h"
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

// How long the shell and its job get to end on their own once the door
// must end, before they are killed.
constexpr int kShellGraceMs = 2000;

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The shell has ended (not reaped yet, so its group number stays its own).
bool Ended(pid_t shell) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == shell;
}

// Sleep until the shell ends, a signal comes or the terminal hangs up, at
// most ms (-1: no limit).
void WaitOnShell(int pidfd, int tty, int ms) {
    pollfd fds[3] = {{pidfd, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}, {tty, 0, 0}};
    // Without a process descriptor the end is looked for now and then.
    if (pidfd < 0 && (ms < 0 || ms > 100)) ms = 100;
    if (::poll(fds, 3, ms) > 0 && (fds[1].revents & POLLIN)) {
        char buf[64];
        while (::read(SignalWakeFd(), buf, sizeof buf) > 0) {
        }
    }
}

bool TerminalGone(int tty) {
    if (tty < 0) return false;
    pollfd p = {tty, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The door must end while the shell runs: the shell's group and the job in
// the terminal's foreground get a hang-up, as when a terminal closes, and
// the time to act on it; whatever is left of either group then is killed.
void EndShell(pid_t shell, pid_t job, int pidfd) {
    for (pid_t group : {shell, job}) {
        if (group <= 0) continue;
        ::killpg(group, SIGHUP);
        ::killpg(group, SIGCONT);
    }
    const long long deadline = NowMs() + kShellGraceMs;
    while (!Ended(shell)) {
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        WaitOnShell(pidfd, -1, static_cast<int>(left));
    }
    for (pid_t group : {shell, job})
        if (group > 0) ::killpg(group, SIGKILL);
}

// Waits for the shell; a signal for the door or the sysop's terminal
// hanging up ends it (and its job) instead. The signal stays pending for
// the door, which ends with its code; a terminal gone ends the door as
// SIGTERM does.
void WaitForShell(pid_t shell, int tty, bool ownTerminal) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, shell, 0));
    for (;;) {
        if (Ended(shell)) break;
        const bool signalled = HostSignalPending();
        const bool gone = TerminalGone(tty);
        if (signalled || gone) {
            pid_t job = ownTerminal ? ::tcgetpgrp(tty) : -1;
            if (job == ::getpgrp() || job == shell) job = -1;
            EndShell(shell, job, pidfd);
            if (gone && !signalled) ::raise(SIGTERM);
            break;
        }
        WaitOnShell(pidfd, tty, -1);
    }
    int status = 0;
    while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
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
    // The interpreter waits until the door has put it in its own group in
    // the terminal's foreground: an interactive shell that started first
    // would find itself in the background, stop itself with SIGTTIN and
    // never show its prompt; and the door's own setting, if it came late,
    // would take the foreground back from a job the shell had started.
    int go[2] = {-1, -1};
    if (::pipe2(go, O_CLOEXEC) != 0) go[0] = go[1] = -1;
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
        if (go[0] >= 0) {
            ::close(go[1]);
            char b;
            while (::read(go[0], &b, 1) < 0 && errno == EINTR) {
            }
        }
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
    }
    // The interpreter goes on (end of file on the pipe).
    if (go[0] >= 0) {
        ::close(go[0]);
        ::close(go[1]);
    }
    if (pid > 0) {
        WaitForShell(pid, tty, ownTerminal);
        if (ownTerminal) Foreground(tty, ::getpgrp());
    }
    if (terminal_) terminal_->Resume();
}

}  // namespace tarnix
