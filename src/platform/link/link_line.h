// The FOSSIL driver over a Linux descriptor: a serial tty, an inherited
// socket or tty, standard input and output, or a TCP connection made or
// accepted here. Input is read without waiting into a bounded buffer through
// the telnet and UTF-8 filters; output collects in a small transmit buffer
// that goes to the line when full, on Flush, before a receive or a hang-up,
// and at exit, each write bounded by the transmit time-out.
#pragma once

#include <termios.h>

#include <cstdint>

#include "host/host.h"
#include "platform/link/link_filters.h"

namespace tarnix {

// What --link=KIND[:ARG][,utf8][,telnet][,clocal] asks for.
struct LinkConfig {
    enum class Kind : uint8_t { Serial, Fd, Stdio, Connect, Listen } kind = Kind::Serial;
    char device[256] = {};  // serial; empty: /dev/ttyS<port>
    char host[256] = {};    // connect, listen (empty: loopback)
    char service[16] = {};  // connect, listen: the TCP port
    int fd = -1;            // fd
    int inFd = 0;           // stdio: where the caller's input comes from
    int outFd = 1;          // stdio: where the caller's output goes
    bool utf8 = false;
    bool telnet = false;
    bool clocal = false;
    int txTimeoutSec = 60;
    int connectTimeoutSec = 15;
};

// Parses the --link text (empty: serial on the door's port). On a bad text
// false with a one-line reason.
bool ParseLinkConfig(const char* text, LinkConfig& config, char* error, int errorSize);

// System calls the link has made, for the benchmark.
struct LinkCallCounts {
    long reads = 0;
    long writes = 0;
    long polls = 0;
    long ioctls = 0;
    long Total() const { return reads + writes + polls + ioctls; }
};

class LineLink final : public FossilDriver {
public:
    explicit LineLink(const LinkConfig& config);
    // A link whose text did not parse: Open fails with this reason.
    explicit LineLink(const char* configError);
    ~LineLink() override;
    LineLink(const LineLink&) = delete;
    LineLink& operator=(const LineLink&) = delete;

    bool Open(uint16_t port, char* error, int errorSize) override;
    uint16_t RequestStatus(uint16_t port) override;
    void Transmit(uint16_t port, uint8_t ch) override;
    uint8_t Receive(uint16_t port) override;
    void LowerDtr(uint16_t port) override;
    void Flush() override;
    int InputFd() const override;

    // Sends what is buffered and gives the line back as it was found
    // (terminal settings, descriptor flags); what the exit hook does.
    void Release();

    const LinkCallCounts& Calls() const { return calls_; }

    static constexpr int kRxRoom = 1024;
    static constexpr int kTxRoom = 512;

private:
    bool OpenSerial(uint16_t port, char* error, int errorSize);
    bool OpenInherited(char* error, int errorSize);
    bool OpenConnect(char* error, int errorSize);
    bool OpenListen(char* error, int errorSize);
    bool TakeDescriptor(int fd, int slot, bool& socket, char* error, int errorSize);
    void MakeRaw(int fd, int slot);
    void RestoreSaved();
    void ProbeModemLines(int fd);

    void CheckLine();
    void ReadLine();
    void CheckModem();
    void QueueReplies();
    void FlushTx();
    void WriteAll(const uint8_t* data, int n);
    void LineGone() { alive_ = false; }
    bool Carrier() const;

    LinkConfig config_;
    char configError_[160] = {};
    bool opened_ = false;
    bool alive_ = false;
    bool dcd_ = true;          // last DCD seen (true without modem lines)
    bool modemLines_ = false;  // DCD and DTR can be read and set
    bool released_ = false;

    int inFd_ = -1;
    int outFd_ = -1;
    bool inSocket_ = false;
    bool outSocket_ = false;
    bool ownFds_ = false;  // opened here: closed at the end

    // What was changed on the descriptors, to give back: up to two (stdio).
    struct Saved {
        int fd = -1;
        int flags = -1;
        bool haveTermios = false;
        struct termios tio = {};
    } saved_[2];

    // Status requests that may skip reading the line: in a run of
    // transmits the line is looked at every kCheckEvery requests, as a
    // real FOSSIL reports its status from memory.
    bool transmitting_ = false;
    int uncheckedStatus_ = 0;
    static constexpr int kCheckEvery = 32;

    uint8_t rx_[kRxRoom];
    int rxHead_ = 0;
    int rxCount_ = 0;
    uint8_t tx_[kTxRoom];
    int txCount_ = 0;

    TelnetInput telnet_;
    Utf8Input utf8_;
    LinkCallCounts calls_;
};

}  // namespace tarnix
