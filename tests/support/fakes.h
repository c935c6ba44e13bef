// A fixture that gives every unit test a fresh door on fakes of every host
// layer (host_fakes.h).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door/door_state.h"
#include "host/host.h"
#include "support/host_fakes.h"

namespace tarnix::test {

// A fresh door on fakes for every test.
class DoorTest : public ::testing::Test, protected FakeHost {
protected:
    void SetUp() override;
    void TearDown() override;

    // The door as the start-up leaves it for an ANSI caller on line.
    void CallerOnLine() {
        DoorInit();
        Door.Remote = true;
        Door.AnsiEnabled = true;
    }

    // Runs fn; the exit code if the program ended inside it, else -1.
    int RunToEnd(const std::function<void()>& fn);

    // Row of the local screen (1-based, absolute) as cp437 bytes, trailing
    // blanks cut; the attribute of one cell.
    std::string Row(int row) const;
    uint8_t Attr(int col, int row) const;
    int CursorCol() const;  // absolute, 1-based
    int CursorRowAbs() const;
};

// The text as its code page 437 bytes, for comparing with Row().
std::string Cp437(const char* utf8);

}  // namespace tarnix::test
