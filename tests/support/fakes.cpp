#include "support/fakes.h"

#include "door/console.h"
#include "host/cp437.h"

namespace tarnix::test {

void DoorTest::SetUp() {
    InstallFakes();
    clock.Set(10, 0);
    DoorReset();
    ConInit();
}

void DoorTest::TearDown() { RemoveFakes(); }

int DoorTest::RunToEnd(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ProgramEnded& e) {
        return e.code;
    }
    return -1;
}

std::string DoorTest::Row(int row) const {
    const ScreenImage& s = ConScreen();
    std::string out;
    for (int c = 0; c < kScreenCols; ++c) out += static_cast<char>(s.cells[row - 1][c].ch);
    size_t end = out.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

uint8_t DoorTest::Attr(int col, int row) const { return ConScreen().cells[row - 1][col - 1].attr; }
int DoorTest::CursorCol() const { return ConScreen().cursorCol + 1; }
int DoorTest::CursorRowAbs() const { return ConScreen().cursorRow + 1; }

std::string Cp437(const char* utf8) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t cp = *p;
        int extra = 0;
        if (cp >= 0xF0) cp &= 0x07, extra = 3;
        else if (cp >= 0xE0) cp &= 0x0F, extra = 2;
        else if (cp >= 0xC0) cp &= 0x1F, extra = 1;
        ++p;
        for (int i = 0; i < extra && *p; ++i) cp = (cp << 6) | (*p++ & 0x3F);
        int b = UnicodeToCp437(cp);
        out += static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

}  // namespace tarnix::test
