#include "platform/process/observers.h"

namespace tarnix {

namespace {

class FanOut final : public DoorObserver {
public:
    bool Add(DoorObserver* observer) {
        if (!observer || count_ >= kMaxDoorObservers) return false;
        list_[count_++] = observer;
        return true;
    }
    void Clear() { count_ = 0; }
    void ActivityChanged(DoorActivity activity) override {
        for (int i = 0; i < count_; ++i) list_[i]->ActivityChanged(activity);
    }
    void Ended(int code, EndReason reason) override {
        for (int i = 0; i < count_; ++i) list_[i]->Ended(code, reason);
    }
    void Fatal(const char* message) override {
        for (int i = 0; i < count_; ++i) list_[i]->Fatal(message);
    }

private:
    DoorObserver* list_[kMaxDoorObservers] = {};
    int count_ = 0;
};

FanOut& Observers() {
    static FanOut fanOut;
    return fanOut;
}

}  // namespace

bool AddDoorObserver(DoorObserver* observer) {
    if (!Observers().Add(observer)) return false;
    Host().observer = &Observers();
    return true;
}

void ClearDoorObservers() {
    Observers().Clear();
    if (Host().observer == &Observers()) Host().observer = nullptr;
}

}  // namespace tarnix
