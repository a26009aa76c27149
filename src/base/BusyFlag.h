#pragma once

namespace mx40d {

// Sets a handler's busy flag for as long as it lives, and clears it on every way out, an
// exception included: a handler entered again meanwhile (from an event loop turned inside it)
// sees the flag and returns at once.
class BusyFlag {
  public:
    explicit BusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

  private:
    bool& flag_;
};

}  // namespace mx40d
