// Figures of the real door, each a median over repeated runs: start-up, CPU
// share and wake-ups while it waits, latencies, memory, the length of a full
// page, and 16, 64 and 128 doors paging on two pinned cores. Prints a
// table; asserts nothing.
//
// Usage: bench_door [runs] [--no-full-page]
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "e2e/e2e_util.h"
#include "support/pty_harness.h"

using namespace tarnix::test;
using namespace tarnix::test::e2e;
using Clock = std::chrono::steady_clock;
using tarnix::bench::CpuSeconds;
using tarnix::bench::StatusKb;

namespace {

int gRuns = 7;
const std::string kPaging = "PaGiNG SySoP Please WaiT";

std::string Module() { return std::string(SourceDir()) + "/assets/tarnix.hsc"; }

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Voluntary context switches of all its threads so far: each is one sleep
// the process woke from.
long Wakeups(pid_t pid) {
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    long total = 0;
    DIR* d = ::opendir(base.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(base + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
    }
    ::closedir(d);
    return total;
}

// Every thread of pid on the given cores.
void Pin(pid_t pid, const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(base.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ::sched_setaffinity(std::atoi(e->d_name), sizeof set, &set);
    ::closedir(d);
}

// The process's end, seen on a pidfd the moment the kernel marks it (not
// reaped here): milliseconds from t0, or -1.
double EndAfterMs(int pidfd, Clock::time_point t0, int timeoutMs = 5000) {
    if (pidfd < 0) return -1;
    pollfd p = {pidfd, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    auto t = Clock::now();
    return r == 1 ? Ms(t0, t) : -1;
}

int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Share of one core used over `seconds`.
double CpuShare(pid_t pid, double seconds) {
    double c0 = CpuSeconds(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double c1 = CpuSeconds(pid);
    return (c1 - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Door {
    PtyProcess local;
    std::unique_ptr<CallerScreen> caller;
    TempDir dir;
};

// A door with an ANSI (or plain) caller on a socketpair.
bool Start(Door& d, std::vector<std::string> extra, const std::string& ansi = "1",
           const std::string& typeAhead = "") {
    int childEnd = -1;
    d.caller = CallerScreen::SocketPair(childEnd);
    SpawnOptions opt;
    opt.fds = {{5, childEnd}};
    opt.args = {"--audio=null", "--link=fd:5"};
    opt.args.insert(opt.args.end(), extra.begin(), extra.end());
    for (const char* a : {"1", "1"}) opt.args.push_back(a);
    opt.args.push_back(ansi);
    opt.args.push_back(Module());
    // Keys typed ahead wait on the terminal before the door starts, so the
    // first pass of the page takes them.
    bool ok = typeAhead.empty() ? d.local.Start(opt)
                                : StartWithTypeAhead(d.local, opt, typeAhead, d.dir);
    ::close(childEnd);
    if (!typeAhead.empty()) return ok;
    return ok && d.local.WaitForText(kPaging);
}

void Row(const char* what, double value, const char* unit, const std::string& note = "") {
    std::printf("| %-56s | %12.3f | %-9s | %s\n", what, value, unit, note.c_str());
}

void StartUp() {
    for (const char* audio : {"--audio=null", "--audio=auto"}) {
        std::vector<double> t;
        for (int i = 0; i < gRuns; ++i) {
            PtyProcess p;
            SpawnOptions opt;
            opt.args = {audio, "1", "0", "1", Module()};
            auto t0 = Clock::now();
            if (!p.Start(opt)) continue;
            if (p.WaitForText(kPaging)) t.push_back(Ms(t0, Clock::now()));
            p.Kill(SIGTERM);
            p.WaitExit();
        }
        Row((std::string("start-up: exec to paging line, ") + audio).c_str(), Median(t), "ms");
    }
}

void CpuFigures() {
    std::vector<double> page, wakes, spin, chat, more, hwm;
    // The default --audio=auto, beside --audio=null above: on a machine
    // without a sound device it should cost the same.
    std::vector<double> autoPage, autoWakes, autoHwm;
    for (int i = 0; i < std::max(3, gRuns / 2); ++i) {
        for (bool viaAuto : {false, true}) {
            Door d;
            std::vector<std::string> extra;
            if (viaAuto) extra.push_back("--audio=auto");
            if (Start(d, extra)) {
                long w0 = Wakeups(d.local.Pid());
                auto t0 = Clock::now();
                (viaAuto ? autoPage : page).push_back(CpuShare(d.local.Pid(), 3.0) * 100);
                double secs = std::chrono::duration<double>(Clock::now() - t0).count();
                (viaAuto ? autoWakes : wakes).push_back(double(Wakeups(d.local.Pid()) - w0) / secs);
                (viaAuto ? autoHwm : hwm).push_back(StatusKb(d.local.Pid(), "VmHWM:"));
            }
            d.local.Kill(SIGTERM);
            d.local.WaitExit();
        }
        {
            // A door that spins: sampled until its 27000 passes are done.
            Door d;
            auto t0 = Clock::now();
            if (Start(d, {"--pass-ms=0"})) {
                double cpu = 0, wall = 0;
                while (d.local.Running()) {
                    double c = CpuSeconds(d.local.Pid());
                    if (c > 0) {
                        cpu = c;
                        wall = std::chrono::duration<double>(Clock::now() - t0).count();
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (wall > 0) spin.push_back(cpu / wall * 100);
            }
            d.local.WaitExit();
        }
        {
            Door d;  // waiting in a split chat opened by a typed-ahead Alt-C
            if (Start(d, {}, "1", keys::Alt('c')) && d.local.WaitForText("Press Ctrl + R"))
                chat.push_back(CpuShare(d.local.Pid(), 3.0) * 100);
            d.local.Kill(SIGTERM);
            d.local.WaitExit();
        }
        {
            Door d;  // a line chat the caller fills with 24 lines: the more prompt
            if (Start(d, {}, "0", keys::Alt('c')) && d.local.WaitForText("this is your Sysop")) {
                for (int n = 0; n < 40 && !d.caller->WaitForText("More [Y/n]", 100); ++n)
                    d.caller->Send("\r");
                if (d.caller->WaitForText("More [Y/n]"))
                    more.push_back(CpuShare(d.local.Pid(), 3.0) * 100);
            }
            d.local.Kill(SIGTERM);
            d.local.WaitExit();
        }
    }
    double p = Median(page), s = Median(spin);
    Row("CPU: paging an ANSI caller (--pass-ms=4)", p, "% core");
    Row("CPU: the same page unpaced (--pass-ms=0)", s, "% core",
        p > 0 ? "unpaced / paced = " + std::to_string(s / p) : "");
    Row("wake-ups: paging door, all threads", Median(wakes), "per s");
    Row("CPU: waiting in a split chat", Median(chat), "% core");
    Row("CPU: waiting in a more prompt", Median(more), "% core");
    Row("memory: peak resident of a paging door", Median(hwm) / 1024.0, "MiB");
    Row("CPU: paging an ANSI caller, --audio=auto", Median(autoPage), "% core");
    Row("wake-ups: paging door, --audio=auto", Median(autoWakes), "per s");
    Row("memory: peak resident, --audio=auto", Median(autoHwm) / 1024.0, "MiB");
}

void Latencies() {
    std::vector<double> enter, echo, callerLocal, local;
    for (int i = 0; i < gRuns; ++i) {
        Door d;
        if (!Start(d, {})) continue;
        int pfd = PidFd(d.local.Pid());
        auto t0 = Clock::now();
        d.local.Send("\r");
        double ms = EndAfterMs(pfd, t0);
        if (pfd >= 0) ::close(pfd);
        ExitResult r = d.local.WaitExit();
        if (r.exited && r.code == 55 && ms >= 0) enter.push_back(ms);
    }
    {
        Door d;
        if (Start(d, {}, "0", keys::Alt('c')) && d.local.WaitForText("this is your Sysop")) {
            for (int i = 0; i < gRuns * 3; ++i) {
                char c = static_cast<char>('a' + i % 26);
                std::string marker = std::string(1, c) + std::to_string(i % 10);
                auto t0 = Clock::now();
                d.caller->Send(marker);
                if (d.caller->WaitForText(marker)) echo.push_back(Ms(t0, Clock::now()));
                if (d.local.WaitForText(marker)) callerLocal.push_back(Ms(t0, Clock::now()));
                d.caller->Send("\r");
                std::string mine = std::string(1, static_cast<char>('A' + i % 26)) +
                                   std::to_string(i % 10) + "!";
                t0 = Clock::now();
                d.local.Send(mine);
                if (d.local.WaitForText(mine)) local.push_back(Ms(t0, Clock::now()));
                d.local.Send("\r");
            }
        }
        d.local.Kill(SIGTERM);
        d.local.WaitExit();
    }
    Row("latency: sysop's Enter to the process's end (55)", Median(enter), "ms", "pidfd");
    Row("latency: caller's key to its echo on the caller's side", Median(echo), "ms");
    Row("latency: caller's key to its glyph on the local screen", Median(callerLocal), "ms",
        "upper bound: read after the echo");
    Row("latency: local key to its glyph on the local terminal", Median(local), "ms");
}

// n doors paging n callers, every thread of each pinned to the same two
// cores; then the sysop's Enter to each in turn, while the rest page on.
void Scale(int n, const std::vector<int>& cores) {
    std::vector<std::unique_ptr<Door>> doors;
    int started = 0;
    std::string failed;
    for (int i = 0; i < n; ++i) {
        doors.push_back(std::make_unique<Door>());
        if (Start(*doors.back(), {})) {
            ++started;
            Pin(doors.back()->local.Pid(), cores);
        } else {
            failed = doors.back()->local.Error();
            doors.back()->local.Kill(SIGTERM);
            doors.back()->local.WaitExit();
            doors.pop_back();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> c0;
    for (auto& d : doors) c0.push_back(CpuSeconds(d->local.Pid()));
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    double total = 0;
    std::vector<double> rss;
    for (size_t i = 0; i < doors.size(); ++i) {
        total += CpuSeconds(doors[i]->local.Pid()) - c0[i];
        rss.push_back(StatusKb(doors[i]->local.Pid(), "VmRSS:") / 1024.0);
    }
    std::vector<double> answer;
    int answered = 0, inOnePass = 0;
    std::string others;
    for (auto& d : doors) {
        int pfd = PidFd(d->local.Pid());
        auto a0 = Clock::now();
        d->local.Send("\r");
        double ms = EndAfterMs(pfd, a0);
        if (pfd >= 0) ::close(pfd);
        ExitResult r = d->local.WaitExit();
        if (r.exited && r.code == 55 && ms >= 0) {
            ++answered;
            answer.push_back(ms);
            if (ms <= 4.0) ++inOnePass;
        } else {
            others += " " + r.Describe();
        }
    }
    std::string tag = std::to_string(n) + " doors on 2 cores";
    Row(("scale: " + tag + ", CPU of the 2 cores").c_str(), total / secs / 2 * 100, "% 2 cores",
        std::to_string(started) + " started; " + std::to_string(total / secs * 100) + " % of one core" +
            (failed.empty() ? "" : "; a start failed: " + failed));
    if (n == 16) Row("scale: resident memory per door", Median(rss), "MiB");
    Row(("scale: " + tag + ", answered 55").c_str(), answered, "doors",
        std::to_string(inOnePass) + " within one pass (4 ms)" +
            (others.empty() ? "" : "; others:" + others));
    Row(("scale: " + tag + ", Enter to end, median").c_str(), Median(answer), "ms");
    Row(("scale: " + tag + ", Enter to end, p99").c_str(), Percentile(answer, 0.99), "ms");
    Row(("scale: " + tag + ", Enter to end, max").c_str(),
        answer.empty() ? -1 : *std::max_element(answer.begin(), answer.end()), "ms");
}

// A full default page nobody answers: its length, from the paging line to
// the process's end (run beside the other figures; it costs next to nothing).
struct FullPage {
    Door door;
    int pidfd = -1;
    Clock::time_point exec, start;
    bool started = false;

    void Begin() {
        exec = Clock::now();
        started = Start(door, {});
        start = Clock::now();
        if (started) pidfd = PidFd(door.local.Pid());
    }
    void Finish() {
        double ms = started ? EndAfterMs(pidfd, start, 200000) : -1;
        double fromExec = ms < 0 ? -1 : ms + Ms(exec, start);
        if (pidfd >= 0) ::close(pidfd);
        ExitResult r = door.local.WaitExit(5000);
        Row("a full default page (27000 passes), paging line to end", ms / 1000, "s",
            (r.exited ? "exit code " + std::to_string(r.code) : r.Describe()) + "; from exec " +
                std::to_string(fromExec / 1000) + " s");
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool fullPage = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-full-page") == 0)
            fullPage = false;
        else
            gRuns = std::max(1, std::atoi(argv[i]));
    }
    // 128 doors, each with its terminal and its caller's socket.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // The two cores the scale figures pin their doors to: the last two.
    int ncpu = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> cores = {std::max(0, ncpu - 2), std::max(0, ncpu - 1)};
    FullPage page;
    if (fullPage) page.Begin();
    std::printf("| %-56s | %12s | %-9s | %s\n", "figure (median)", "value", "unit", "note");
    std::printf("|%s|%s|%s|%s\n", std::string(58, '-').c_str(), std::string(14, '-').c_str(),
                std::string(11, '-').c_str(), "------");
    StartUp();
    CpuFigures();
    Latencies();
    for (int n : {16, 64, 128}) Scale(n, cores);
    if (fullPage) page.Finish();
    return 0;
}
