#pragma once
// Starts the real simulator for a benchmark and reads its CPU time from /proc.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace simbench {

class SimProcess {
public:
    ~SimProcess() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000)) m_proc.kill();
        }
    }

    // Returns the port, or 0 when the simulator printed no ready line.
    int start(const QStringList& args) {
        QString bin = qEnvironmentVariable("KX_SIM_BIN");
        if (bin.isEmpty()) bin = QStringLiteral(KX_SIM_BIN);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(bin, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + args);
        QString out;
        static const QRegularExpression ready(QStringLiteral("listening on http://127.0.0.1:(\\d+)"));
        for (int i = 0; i < 100 && m_proc.state() != QProcess::NotRunning; ++i) {
            m_proc.waitForReadyRead(200);
            out += QString::fromUtf8(m_proc.readAll());
            const auto m = ready.match(out);
            if (m.hasMatch()) return m.captured(1).toInt();
        }
        return 0;
    }

    // User plus system CPU seconds the simulator has used so far (all threads).
    double cpuSeconds() const {
        std::ifstream f("/proc/" + std::to_string(m_proc.processId()) + "/stat");
        std::string line;
        std::getline(f, line);
        const auto close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    QProcess m_proc;
};

} // namespace simbench
