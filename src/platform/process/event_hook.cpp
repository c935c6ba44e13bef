#include "platform/process/event_hook.h"
#include "platform/door_names.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/cp437.h"

extern char** environ;

namespace tarnix {

namespace {

// Everything the children need, built before fork: after it only calls
// that are safe in the child of a threaded process are made.
struct Launch {
    std::vector<std::string> env;
    std::vector<char*> envp;
    std::vector<std::string> logger;
    std::vector<char*> loggerArgv;
};

void ChildDefaults() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
}

// The drop file's name is code page 437; a sysop's command (curl to ntfy, mail)
// takes UTF-8.
std::string Utf8Name(const char* cp437) {
    if (!cp437) return "";
    const size_t len = std::strlen(cp437);
    std::vector<char> out(3 * len + 1);
    return std::string(out.data(), Cp437ToUtf8(cp437, len, out.data(), out.size()));
}

}  // namespace

EventHook::EventHook(const char* command, int node, const char* caller, DoorLog& log)
    : command_(command), node_(std::to_string(node)), caller_(Utf8Name(caller)), log_(log) {}

void EventHook::SetCaller(const char* caller) { caller_ = Utf8Name(caller); }

void EventHook::ActivityChanged(DoorActivity activity) {
    if (activity != DoorActivity::Paging || pageReported_) return;
    pageReported_ = true;
    Run("page", 0, EndReason::None);
}

void EventHook::Ended(int code, EndReason reason) { Run("ended", code, reason); }

void EventHook::Run(const char* event, int code, EndReason reason) {
    Launch l;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "TARNIX_", 7) != 0) l.env.emplace_back(*e);
    l.env.push_back(std::string("TARNIX_EVENT=") + event);
    l.env.push_back("TARNIX_NODE=" + node_);
    l.env.push_back("TARNIX_CALLER=" + caller_);
    if (reason != EndReason::None) {
        l.env.push_back("TARNIX_EXIT=" + std::to_string(code));
        l.env.push_back(std::string("TARNIX_REASON=") + EndReasonName(reason));
    }
    for (std::string& s : l.env) l.envp.push_back(s.data());
    l.envp.push_back(nullptr);
    // The output follows the door's own lines: the syslog, or standard
    // error where those go there (a syslog that is not there included).
    const bool toSyslog = log_.HookToSyslog();
    const bool toStderr = !toSyslog && log_.HookToStderr();
    if (toSyslog) {
        l.logger = {"logger", "-t", "tarnix", "-p", "user.info"};
        if (std::strcmp(log_.SocketPath(), "/dev/log") != 0) {
            l.logger.push_back("-u");
            l.logger.push_back(log_.SocketPath());
        }
        for (std::string& s : l.logger) l.loggerArgv.push_back(s.data());
        l.loggerArgv.push_back(nullptr);
    }
    char sh[] = "sh", dashC[] = "-c";
    char* shArgv[] = {sh, dashC, command_.data(), nullptr};

    // Double fork: the go-between ends at once (reaped here), the command
    // and its logger belong to init from then on.
    pid_t between = ::fork();
    if (between < 0) return;
    if (between == 0) {
        ChildDefaults();
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        if (null < 0) ::_exit(1);
        int out = toStderr ? ::dup(2) : ::dup(null);
        ::dup2(null, 0);
        // Only the standard streams and the output (as 3) go on: not the
        // caller's line, not the sysop's terminal, no socket of the door.
        if (out != 3) ::dup2(out, 3);
        ::close_range(4, ~0U, 0);
        if (toSyslog) {
            int p[2];
            if (::pipe(p) == 0) {
                pid_t logger = ::fork();
                if (logger == 0) {
                    ::dup2(p[0], 0);
                    ::close(p[0]);
                    ::close(p[1]);
                    int devnull = ::open("/dev/null", O_WRONLY);
                    ::dup2(devnull, 1);
                    ::dup2(devnull, 2);
                    ::execve("/usr/bin/logger", l.loggerArgv.data(), l.envp.data());
                    ::_exit(127);
                }
                ::close(p[0]);
                ::dup2(p[1], 3);
                ::close(p[1]);
            }
        }
        pid_t hook = ::fork();
        if (hook == 0) {
            ::dup2(3, 1);
            ::dup2(3, 2);
            ::close(3);
            ::execve("/bin/sh", shArgv, l.envp.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(between, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace tarnix
