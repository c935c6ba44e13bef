#include "sound/opl_detect.h"

#include "host/host.h"

namespace tarnix {

namespace {
uint8_t ReadStatus() { return Host().ports ? Host().ports->In(kOplAddressPort) : 0xFF; }
void Out(uint16_t port, uint8_t value) {
    if (Host().ports) Host().ports->Out(port, value);
}
void Delay(int reads) {
    for (int i = 0; i < reads; ++i) ReadStatus();
}
}  // namespace

void OplWrite(uint8_t reg, uint8_t value) {
    Out(kOplAddressPort, reg);
    Delay(6);
    Out(kOplDataPort, value);
    Delay(35);
}

bool OplDetect(int waitReads) {
    OplWrite(0x04, 0x60);
    OplWrite(0x04, 0x80);
    uint8_t first = ReadStatus();
    OplWrite(0x02, 0xFF);
    OplWrite(0x04, 0x21);
    Delay(waitReads);
    uint8_t second = ReadStatus();
    OplWrite(0x04, 0x60);
    OplWrite(0x04, 0x80);
    return (first & 0xE0) == 0x00 && (second & 0xE0) == 0xC0;
}

}  // namespace tarnix
