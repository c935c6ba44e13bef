// tarnix-console: the sysop's terminal client of the console service.
//
//   tarnix-console [--socket=PATH] --list
//   tarnix-console [--socket=PATH] [--attach=NODE[.DOOR] | --wait] [--audio=auto|null]
//   tarnix-console [--socket=PATH] --history [--since=WHEN]
//   tarnix-console --version | --help
//
// Attached, the node's screen is drawn by the door's own terminal renderer
// and every key typed goes to the door; Ctrl-T opens a one-line prompt for a
// quick message to the paging caller; Ctrl-] detaches (exit 0). --wait
// sits idle until a page begins, attaches to that node and beeps; once that
// page is over it takes the oldest page still running, and when the
// service goes away it says so and connects again.
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <string>

#include "client/private/audio_out.h"
#include "client/service_link.h"
#include "host/host.h"
#include "platform/process/signals.h"
#include "platform/sound/sdl_audio.h"
#include "platform/terminal/terminal_host.h"
#include "protocol/protocol.h"

#ifndef TARNIX_VERSION
#define TARNIX_VERSION "1.0"
#endif

using namespace tarnix;

namespace {

constexpr uint8_t kDetachKey = 0x1D;   // Ctrl-]
constexpr uint8_t kMessageKey = 0x14;  // Ctrl-T

struct Options {
    std::string socket = "/run/tarnix/client.sock";
    bool list = false;
    bool history = false;
    std::string since;  // --since=, for --history
    bool wait = false;
    int attach = -1;
    int attachDoor = 0;  // 0 the node's door, 1.. another door on it (NODE.2 is 1)
    bool audio = true;
};

// The client's key for one listed door: node | door << 16.
int KeyOf(uint16_t node, uint8_t door) { return static_cast<int>(node) | (static_cast<int>(door) << 16); }

// "3", or "3.2" for the second door listed under node 3.
std::string Label(int key) {
    std::string s = std::to_string(key & 0xFFFF);
    if (key >> 16) s += "." + std::to_string((key >> 16) + 1);
    return s;
}

// How often --wait tries to reach a service that went away.
constexpr int kReconnectMs = 1000;

const char kUsage[] =
    "usage: tarnix-console [--socket=PATH] --list\n"
    "       tarnix-console [--socket=PATH] [--attach=NODE[.DOOR] | --wait] [--audio=auto|null]\n"
    "       tarnix-console [--socket=PATH] --history [--since=YYYY-MM-DD[ HH:MM]|Nm|Nh|Nd]\n"
    "       tarnix-console --version | --help\n"
    "Attached: every key goes to the door; Ctrl-T writes a quick message to the\n"
    "paging caller (Enter sends it, Esc drops it); Ctrl-] detaches.\n";

bool ParseArgs(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--socket=", 0) == 0 && a.size() > 9) {
            o.socket = a.substr(9);
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--history") {
            o.history = true;
        } else if (a.rfind("--since=", 0) == 0 && a.size() > 8) {
            o.since = a.substr(8);
        } else if (a == "--wait") {
            o.wait = true;
        } else if (a.rfind("--attach=", 0) == 0) {
            std::string v = a.substr(9);
            char* end = nullptr;
            long n = v.empty() ? -1 : std::strtol(v.c_str(), &end, 10);
            long door = 1;
            // NODE.DOOR: another door listed under the same node (--list's "3.2").
            if (!v.empty() && *end == '.' && end[1] >= '0' && end[1] <= '9')
                door = std::strtol(end + 1, &end, 10);
            if (v.empty() || *end != '\0' || n < 0 || n > 65535 || door < 1 ||
                door > proto::kMaxDoorsPerNode) {
                error = "--attach needs a node number from 0 to 65535 (NODE.2 for its second door)";
                return false;
            }
            o.attach = static_cast<int>(n);
            o.attachDoor = static_cast<int>(door - 1);
        } else if (a == "--audio=auto") {
            o.audio = true;
        } else if (a == "--audio=null") {
            o.audio = false;
        } else if (a.rfind("--audio=", 0) == 0) {
            error = "bad value in " + a + " (auto or null)";
            return false;
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (o.list + o.history + o.wait + (o.attach >= 0) != 1) {
        error = "give one of --list, --history, --attach=NODE or --wait";
        return false;
    }
    if (!o.since.empty() && !o.history) {
        error = "--since goes with --history";
        return false;
    }
    return true;
}

std::string UserName() {
    if (passwd* pw = ::getpwuid(::getuid())) return pw->pw_name;
    return "uid " + std::to_string(::getuid());
}

// Puts text on the screen image at row, col (ASCII only).
void PutText(ScreenImage& img, int row, int col, const std::string& text, uint8_t attr) {
    for (size_t i = 0; i < text.size() && col + static_cast<int>(i) < kScreenCols; ++i)
        img.cells[row][col + static_cast<int>(i)] = ScreenCell{static_cast<uint8_t>(text[i]), attr};
}

class ConsoleUi {
public:
    ConsoleUi(client::ServiceLink& link, const Options& o) : link_(link), opt_(o) {}

    int Run() {
        char error[256] = {};
        HostOptions hostOptions;
        InstallSignalHandlers();
        host_ = CreateTerminalHost(hostOptions, false, error, sizeof error);
        if (!host_) {
            std::fprintf(stderr, "tarnix-console: %s\n", error);
            return 1;
        }
        // No sound output on this machine: the door need not render.
        if (opt_.audio && SoundOutputMayExist()) audio_ = std::make_unique<client::AudioOut>();
        if (opt_.wait) {
            Greet();
        } else {
            // The door renders its music only while someone attached plays it.
            if (audio_) link_.Send(proto::WantAudio{1});
            link_.Send(proto::Attach{static_cast<uint16_t>(opt_.attach),
                                     static_cast<uint8_t>(opt_.attachDoor)});
        }
        for (;;) {
            pollfd fds[3];
            int n = 0;
            if (online_) fds[n++] = pollfd{link_.Fd(), POLLIN, 0};
            if (host_->InputFd() >= 0) fds[n++] = pollfd{host_->InputFd(), POLLIN, 0};
            if (SignalWakeFd() >= 0) fds[n++] = pollfd{SignalWakeFd(), POLLIN, 0};
            ::poll(fds, static_cast<nfds_t>(n), 40);
            if (SignalWakeFd() >= 0) {
                char buf[64];
                while (::read(SignalWakeFd(), buf, sizeof buf) > 0) {
                }
            }
            if (TakeHostSignal() != HostSignal::None) return Finish(0, "stopped by a signal");
            KeyEvent key;
            while (host_->PollKey(key)) {
                if (key.kind == KeyEvent::Char && key.code == kDetachKey) {
                    if (attached_ >= 0) link_.Send(proto::Detach{});
                    return Finish(0, attached_ >= 0 ? "detached from node " + Label(attached_)
                                                    : "");
                }
                if (attached_ < 0) continue;
                if (prompting_) {
                    PromptKey(key);
                    continue;
                }
                if (key.kind == KeyEvent::Char && key.code == kMessageKey) {
                    prompting_ = true;
                    prompt_.clear();
                    DrawPrompt();
                    continue;
                }
                proto::SendKey k;
                k.kind = static_cast<proto::KeyKind>(key.kind);
                k.code = key.code;
                link_.Send(k);
            }
            if (!online_) {
                Reconnect();
                continue;
            }
            std::vector<proto::Message> got;
            std::string why;
            bool alive = link_.Receive(0, got, why);
            for (const proto::Message& m : got) {
                int code = Handle(m);
                if (code >= 0) return Finish(code, result_);
            }
            if (!alive && !opt_.wait) return Finish(1, "lost the console service: " + why);
            if (!alive) Lost(why);
        }
    }

private:
    // --wait on a (new) connection: sound wanted, the list asked for.
    void Greet() {
        if (audio_) link_.Send(proto::WantAudio{1});
        listed_ = false;
        link_.Send(proto::ListNodes{});
        DrawWaiting();
    }

    // --wait without its service: says so, as the web page does, and tries
    // again every kReconnectMs.
    void Lost(const std::string& why) {
        online_ = false;
        attached_ = -1;
        asking_ = -1;
        haveScreen_ = false;
        nodes_.clear();
        lost_ = "lost the console service, reconnecting (" + why + ")";
        nextTry_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReconnectMs);
        DrawWaiting();
    }

    void Reconnect() {
        if (std::chrono::steady_clock::now() < nextTry_) return;
        std::string error;
        if (!link_.Connect(opt_.socket, proto::Role::Operator, UserName(), error)) {
            nextTry_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReconnectMs);
            return;
        }
        online_ = true;
        lost_.clear();
        Greet();
    }

    // --wait, not attached: the page that began first among those running.
    bool TakeOldestPage() {
        const proto::Node* oldest = nullptr;
        for (const auto& [key, n] : nodes_)
            if (n.activity == proto::Activity::Paging && (!oldest || n.since < oldest->since))
                oldest = &n;
        if (!oldest) return false;
        asking_ = KeyOf(oldest->node, oldest->door);
        link_.Send(proto::Attach{oldest->node, oldest->door});
        return true;
    }

    // -1 to go on, else the exit code (result_ says why).
    int Handle(const proto::Message& m) {
        if (auto* s = std::get_if<proto::Screen>(&m)) {
            screen_ = *s;
            haveScreen_ = true;
            Draw();
        } else if (auto* c = std::get_if<proto::Cells>(&m)) {
            if (haveScreen_) {
                proto::Apply(screen_, *c);
                Draw();
            }
        } else if (auto* cur = std::get_if<proto::Cursor>(&m)) {
            screen_.cursorCol = cur->col;
            screen_.cursorRow = cur->row;
            if (haveScreen_) Draw();
        } else if (std::holds_alternative<proto::Beep>(m)) {
            host_->Beep();
        } else if (auto* st = std::get_if<proto::State>(&m)) {
            if (st->activity == proto::Activity::Ended) {
                endedCode_ = st->exitCode;
                endedReason_ = st->reason;
            }
        } else if (auto* a = std::get_if<proto::Audio>(&m)) {
            if (audio_) {
                audio_->Play(a->rate, a->samples);
                // No sound device here after all: the door need not render.
                if (audio_->Failed()) {
                    audio_.reset();
                    link_.Send(proto::WantAudio{0});
                }
            }
        } else if (auto* at = std::get_if<proto::Attached>(&m)) {
            attached_ = KeyOf(at->node, at->door);
            asking_ = -1;
            haveScreen_ = false;
            prompting_ = false;
            Notice("node " + Label(attached_) +
                   ": keys go to the door; Ctrl-T message to the caller; Ctrl-] detaches");
            if (opt_.wait) host_->Beep();
        } else if (auto* d = std::get_if<proto::Detached>(&m)) {
            attached_ = -1;
            prompting_ = false;
            haveScreen_ = false;
            if (!opt_.wait) {
                result_ = "node " + std::to_string(d->node) + " has ended";
                if (endedCode_ >= 0)
                    result_ += " with exit code " + std::to_string(endedCode_) + " (" +
                               proto::EndReasonName(endedReason_) + ")";
                return 0;
            }
            // That page is over: on to one still running, else wait.
            if (asking_ < 0 && !TakeOldestPage()) DrawWaiting();
        } else if (auto* node = std::get_if<proto::Node>(&m)) {
            nodes_[KeyOf(node->node, node->door)] = *node;
            const bool idle = opt_.wait && attached_ < 0 && asking_ < 0;
            if (idle && listed_ && node->activity == proto::Activity::Paging)
                TakeOldestPage();
            else if (idle)
                DrawWaiting();
        } else if (auto* gone = std::get_if<proto::NodeGone>(&m)) {
            nodes_.erase(KeyOf(gone->node, gone->door));
            if (attached_ < 0 && asking_ < 0 && opt_.wait) DrawWaiting();
        } else if (std::holds_alternative<proto::ListEnd>(m)) {
            listed_ = true;
            if (attached_ < 0 && asking_ < 0 && !TakeOldestPage()) DrawWaiting();
        } else if (auto* e = std::get_if<proto::Error>(&m)) {
            if (e->code == proto::ErrorCode::NoSuchNode && attached_ < 0 && !opt_.wait) {
                result_ = e->text;
                return 1;
            }
            if (e->code == proto::ErrorCode::NoSuchNode && opt_.wait && asking_ >= 0) {
                // The page ended before we got there.
                nodes_.erase(asking_);
                asking_ = -1;
                if (!TakeOldestPage()) DrawWaiting();
                return -1;
            }
            Notice(e->text);
        }
        return -1;
    }

    void Draw() {
        ScreenImage img;
        for (int r = 0; r < kScreenRows; ++r)
            for (int c = 0; c < kScreenCols; ++c) {
                const proto::Cell& cell = screen_.cells[static_cast<size_t>(r * kScreenCols + c)];
                img.cells[r][c] = ScreenCell{cell.ch, cell.attr};
            }
        img.cursorCol = screen_.cursorCol;
        img.cursorRow = screen_.cursorRow;
        host_->Present(img);
    }

    void DrawWaiting() {
        ScreenImage img;
        PutText(img, 0, 0, "TARNIX console: waiting for a page.  Ctrl-] quits.", 0x0F);
        if (!lost_.empty()) PutText(img, 1, 0, lost_, 0x0C);
        int row = 2;
        for (const auto& [num, n] : nodes_) {
            if (row >= kScreenRows) break;
            PutText(img, row++, 2, client::ToCp437(client::FormatNodeLine(n)), 0x07);
        }
        if (nodes_.empty() && lost_.empty()) PutText(img, 2, 2, "(no doors running)", 0x07);
        img.cursorRow = 0;
        img.cursorCol = 0;
        host_->Present(img);
        Notice(lost_);
    }

    // The quick message prompt: printable code page 437 characters up to
    // one screen row, Backspace, Enter sends, Esc drops it.
    void PromptKey(const KeyEvent& key) {
        if (key.kind != KeyEvent::Char) return;
        const uint8_t c = key.code;
        if (c == 27) {
            prompting_ = false;
            Notice("message dropped");
            return;
        }
        if (c == 13) {
            prompting_ = false;
            if (prompt_.empty()) {
                Notice("");
                return;
            }
            link_.Send(proto::SendCallerMessage{client::Cp437ToUtf8(prompt_)});
            Notice("message sent to the caller");
            return;
        }
        if (c == 8 || c == 0x7F) {
            if (!prompt_.empty()) prompt_.pop_back();
        } else if (proto::PrintableCp437(c) && prompt_.size() < proto::kMaxCallerMessage) {
            prompt_.push_back(static_cast<char>(c));
        }
        DrawPrompt();
    }

    void DrawPrompt() { Line("message to the caller: " + client::Cp437ToUtf8(prompt_) + "_"); }

    // A message below the door's 25 rows, when the terminal has room for
    // one; the renderer's own cursor and colour are saved around it.
    void Notice(const std::string& text) {
        std::string safe;
        for (unsigned char c : text) safe += (c < 0x20 || c >= 0x7F) ? '?' : static_cast<char>(c);
        Line(safe);
    }

    // Row 26 as it is given: text with no control bytes in it.
    void Line(const std::string& safe) {
        if (!::isatty(1)) return;
        std::string seq = "\0337\033[26;1H\033[0m" + safe + "\033[K\0338";
        ssize_t n = ::write(1, seq.data(), seq.size());
        (void)n;
    }

    int Finish(int code, const std::string& message) {
        audio_.reset();
        gEndMessage = message;
        return code;
    }

public:
    // Said on standard error once the terminal is back in its own mode.
    static inline std::string gEndMessage;

private:
    client::ServiceLink& link_;
    Options opt_;
    std::unique_ptr<TerminalHost> host_;  // gives the terminal back when the UI ends
    std::unique_ptr<client::AudioOut> audio_;
    proto::Screen screen_;
    bool haveScreen_ = false;
    int attached_ = -1;  // KeyOf the door attached to
    int asking_ = -1;    // KeyOf the door an Attach was sent for, not yet answered
    bool prompting_ = false;
    std::string prompt_;  // the quick message typed so far, code page 437
    bool listed_ = false;
    bool online_ = true;
    std::string lost_;  // why the service is gone, while it is
    std::chrono::steady_clock::time_point nextTry_{};
    std::map<int, proto::Node> nodes_;  // by KeyOf
    std::string result_;
    int endedCode_ = -1;
    proto::EndReason endedReason_ = proto::EndReason::None;
};

void PrintEndMessage() {
    if (!ConsoleUi::gEndMessage.empty())
        std::fprintf(stderr, "tarnix-console: %s\n", ConsoleUi::gEndMessage.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    Options opt;
    std::string error;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tarnix-console %s\n", TARNIX_VERSION);
        return 0;
    }
    if (!ParseArgs(argc, argv, opt, error)) {
        std::fprintf(stderr, "tarnix-console: %s\n%s", error.c_str(), kUsage);
        return 1;
    }
    client::ServiceLink link;
    if (!link.Connect(opt.socket, proto::Role::Operator, UserName(), error)) {
        std::fprintf(stderr, "tarnix-console: %s\n", error.c_str());
        return 1;
    }
    if (opt.list) {
        link.Send(proto::ListNodes{});
        for (;;) {
            std::vector<proto::Message> got;
            bool alive = link.Receive(5000, got, error);
            for (const proto::Message& m : got) {
                if (auto* n = std::get_if<proto::Node>(&m))
                    std::printf("%s\n", client::FormatNodeLine(*n).c_str());
                if (std::holds_alternative<proto::ListEnd>(m)) return 0;
            }
            if (!alive || got.empty()) {
                std::fprintf(stderr, "tarnix-console: %s\n",
                             error.empty() ? "no answer from the console service" : error.c_str());
                return 1;
            }
        }
    }
    if (opt.history) {
        uint32_t since = 0;
        if (!opt.since.empty() &&
            !client::ParseSince(opt.since, static_cast<uint32_t>(std::time(nullptr)), since)) {
            std::fprintf(stderr, "tarnix-console: --since needs YYYY-MM-DD, \"YYYY-MM-DD HH:MM\", "
                                 "or a span such as 90m, 12h, 7d\n");
            return 1;
        }
        link.Send(proto::ListHistory{since, proto::kMaxHistory});
        std::set<std::tuple<uint16_t, uint32_t, uint32_t, proto::EndReason>> printed;
        for (;;) {
            std::vector<proto::Message> got;
            bool alive = link.Receive(5000, got, error);
            for (const proto::Message& m : got) {
                // A page that ends just then is also told to every client:
                // printed once.
                if (auto* e = std::get_if<proto::HistoryEntry>(&m);
                    e && printed.insert({e->node, e->start, e->end, e->outcome}).second)
                    std::printf("%s\n", client::FormatHistoryLine(*e).c_str());
                if (auto* end = std::get_if<proto::HistoryEnd>(&m)) {
                    if (!end->kept) {
                        std::fprintf(stderr, "tarnix-console: the console service keeps no page "
                                             "history (see its log)\n");
                        return 1;
                    }
                    return 0;
                }
            }
            if (!alive || got.empty()) {
                std::fprintf(stderr, "tarnix-console: %s\n",
                             error.empty() ? "no answer from the console service" : error.c_str());
                return 1;
            }
        }
    }
    int code = 0;
    {
        ConsoleUi ui(link, opt);
        code = ui.Run();
    }
    // The renderer's exit hook puts the terminal back; the message after.
    Host().end = [](int c) {
        PrintEndMessage();
        std::exit(c);
    };
    EndProgram(code, code == 0 ? EndReason::None : EndReason::Failure);
}
