#include "service/session.h"

namespace tarnix::service {

SharedFrame MakeFrame(const proto::Message& m) {
    auto bytes = std::make_shared<proto::Bytes>();
    proto::Encode(m, *bytes);
    return bytes;
}

}  // namespace tarnix::service
