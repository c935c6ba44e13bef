#include "platform/door_names.h"

namespace tarnix {

// The seam's end reasons are the protocol's, number for number: a reason
// added to one and not the other stops the build here.
#define TARNIX_SAME_REASON(name) \
    static_assert(static_cast<int>(EndReason::name) == static_cast<int>(proto::EndReason::name))
TARNIX_SAME_REASON(None);
TARNIX_SAME_REASON(Answered);
TARNIX_SAME_REASON(CallerGaveUp);
TARNIX_SAME_REASON(NoAnswer);
TARNIX_SAME_REASON(HungUp);
TARNIX_SAME_REASON(Idle);
TARNIX_SAME_REASON(CarrierLost);
TARNIX_SAME_REASON(Break);
TARNIX_SAME_REASON(Signal);
TARNIX_SAME_REASON(Usage);
TARNIX_SAME_REASON(Failure);
#undef TARNIX_SAME_REASON
static_assert(static_cast<int>(EndReason::Failure) + 1 == proto::kEndReasonCount);

proto::Activity ToProtocol(DoorActivity activity) {
    switch (activity) {
        case DoorActivity::Starting: return proto::Activity::Starting;
        case DoorActivity::Paging: return proto::Activity::Paging;
        case DoorActivity::Chat: return proto::Activity::Chat;
        case DoorActivity::Shell: return proto::Activity::Shell;
        case DoorActivity::MorePrompt: return proto::Activity::MorePrompt;
        case DoorActivity::Ended: return proto::Activity::Ended;
    }
    return proto::Activity::Other;
}

proto::EndReason ToProtocol(EndReason reason) {
    const auto n = static_cast<uint8_t>(reason);
    return n < proto::kEndReasonCount ? static_cast<proto::EndReason>(n) : proto::EndReason::Failure;
}

const char* DoorActivityName(DoorActivity activity) { return proto::ActivityName(ToProtocol(activity)); }

const char* EndReasonName(EndReason reason) { return proto::EndReasonName(ToProtocol(reason)); }

}  // namespace tarnix
