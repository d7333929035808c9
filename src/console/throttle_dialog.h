#pragma once

#include <QDialog>

#include <cstdint>

class QLineEdit;

namespace halvik {

// A session's bandwidth throttle as the operator sets it, in bytes per second; 0: none.
struct TThrottle {
    std::int64_t Download = 0;
    std::int64_t Upload = 0;
};

// "Limit Bandwidth": the two limits of one session in KiB/s, shown with the current ones. Each
// field takes digits only and is tied to its caption.
class TThrottleDialog : public QDialog {
    Q_OBJECT

public:
    TThrottleDialog(const TThrottle& current, QWidget* parent = nullptr);
    // What the fields say now (empty is 0).
    TThrottle Chosen() const;

private:
    QLineEdit* download_;
    QLineEdit* upload_;
};

}  // namespace halvik
