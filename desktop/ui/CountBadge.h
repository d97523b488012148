#pragma once
// A small red count bubble beside a button (unread signals, open floating widgets).

#include <QLabel>

namespace kx::ui {

// "" for counts of 0 or less, the count up to `cap`, "{cap}+" above it.
QString formatBadgeCount(int count, int cap);

class CountBadge : public QLabel {
    Q_OBJECT
public:
    // `cap`: 99 shows "99+" above 99, 9 shows "9+" above 9.
    explicit CountBadge(int cap, QWidget* parent = nullptr);

    // Hidden for counts of 0 or less.
    void setCount(int count);
    int count() const { return m_count; }

private:
    int m_cap;
    int m_count = 0;
};

} // namespace kx::ui
