#pragma once
// Counts the warnings whose text contains a given string while it lives; the handler that
// was installed before still sees every message. One counter at a time.

#include <QString>
#include <QtGlobal>
#include <atomic>

namespace kxtest {

class WarningCounter {
public:
    explicit WarningCounter(QString text) {
        s_text = std::move(text);
        s_count = 0;
        s_previous = qInstallMessageHandler(&WarningCounter::handle);
    }
    ~WarningCounter() { qInstallMessageHandler(s_previous); }
    WarningCounter(const WarningCounter&) = delete;
    WarningCounter& operator=(const WarningCounter&) = delete;
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        if (type == QtWarningMsg && msg.contains(s_text)) ++s_count;
        if (s_previous) s_previous(type, ctx, msg);
    }
    static inline QString s_text;
    static inline std::atomic<int> s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace kxtest
