#pragma once

// The answer to an enabler query: whether a command is enabled and whether it carries a check
// mark. A query starts out enabled and unchecked; Handled() tells whether a handler answered.
class TCommandEnabler {
  public:
    explicit TCommandEnabler(int id) : id_(id) {}

    int GetId() const { return id_; }
    void Enable(bool enable = true) {
        enabled_ = enable;
        handled_ = true;
    }
    void SetCheck(bool checked) {
        checked_ = checked;
        handled_ = true;
    }
    bool Enabled() const { return enabled_; }
    bool Checked() const { return checked_; }
    bool Handled() const { return handled_; }

  private:
    int id_;
    bool enabled_ = true;
    bool checked_ = false;
    bool handled_ = false;
};
