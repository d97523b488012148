#include "desktop/strategy/StrategyFileActions.h"

#include "core/util/Log.h"
#include "desktop/backend/BackendClient.h"

#include <QFile>
#include <QPointer>
#include <QSaveFile>

namespace kx {

using namespace Qt::StringLiterals;
namespace st = kx::strategy;

namespace {

const QString kReadFailed = u"파일 읽기 실패"_s;

Status writeFile(const QString& path, const QByteArray& text) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        logWarn("strategyFile", u"cannot write %1"_s.arg(path));
        return Status::failure(0, u"파일 저장 실패"_s);
    }
    return Status::success();
}

Result<st::StrategyImportFile> readFile(const QString& path, const QDateTime& now) {
    QFile f(path);
    // Files larger than any strategy we write are not read into memory.
    constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileBytes) return Error{0, kReadFailed};
    return st::parseStrategyImportFile(f.readAll(), now);
}

// Saves the entries one at a time, in file order, so the server's list keeps the file's
// order; deletes itself after the last answer.
class ListImportJob : public QObject {
public:
    ListImportJob(BackendClient& client, QList<st::StrategyListFileItem> items, QDateTime now,
                  QPointer<QObject> guard, std::function<void(StrategyListImportOutcome)> done)
        : QObject(&client)
        , m_client(client)
        , m_items(std::move(items))
        , m_now(std::move(now))
        , m_guard(std::move(guard))
        , m_done(std::move(done)) {}

    void next() {
        if (m_next >= m_items.size()) return finish();
        const auto body = st::listImportItemToStrategyDto(m_items.at(m_next++), std::nullopt, m_now).toJson();
        m_client.saveStrategy(body, this, [this](BackendResult res) {
            if (res.ok() && res.value() && res.value()->isObject()) {
                ++m_out.saved;
                m_out.strategies.append(st::hydrateStrategyDto(res.value()->toObject()));
            } else {
                ++m_out.failed;
            }
            next();
        });
    }

private:
    void finish() {
        m_out.ok = m_out.saved > 0;
        if (m_out.failed == 0)
            m_out.message = u"%1개 전략을 가져와 저장했습니다"_s.arg(m_out.saved);
        else if (m_out.saved > 0)
            m_out.message = u"%1개 저장, %2개 실패"_s.arg(m_out.saved).arg(m_out.failed);
        else
            m_out.message = u"전략 저장에 실패했습니다"_s;
        if (m_guard && m_done) m_done(m_out);
        deleteLater();
    }

    BackendClient& m_client;
    QList<st::StrategyListFileItem> m_items;
    QDateTime m_now;
    QPointer<QObject> m_guard;
    std::function<void(StrategyListImportOutcome)> m_done;
    qsizetype m_next = 0;
    StrategyListImportOutcome m_out;
};

} // namespace

Result<QString> exportCurrentStrategy(const st::StrategyExportInput& in, const QString& path,
                                      const QDateTime& now) {
    if (!in.buyCondition && !in.sellCondition) return Error{0, u"내보낼 조건이 없습니다"_s};
    if (auto w = writeFile(path, st::strategyFileText(st::buildStrategyExportPayload(in, now))); !w.ok())
        return w.error();
    return u"JSON으로 내보냈습니다"_s;
}

Result<QString> exportAllStrategies(const QList<st::StrategyDto>& list, const QString& path,
                                    const QDateTime& now) {
    if (list.isEmpty()) return Error{0, u"내보낼 전략이 없습니다"_s};
    if (auto w = writeFile(path, st::strategyFileText(st::buildStrategyListExportPayload(list, now)));
        !w.ok())
        return w.error();
    return u"%1개 전략을 내보냈습니다"_s.arg(list.size());
}

Result<st::SingleStrategyFile> readSingleStrategyFile(const QString& path, const QDateTime& now) {
    auto file = readFile(path, now);
    if (!file) return file.error();
    if (!std::holds_alternative<st::SingleStrategyFile>(*file))
        return Error{0, u"단일 전략 파일이 아닙니다. 전체 가져오기(⬆)를 사용하세요"_s};
    return std::get<st::SingleStrategyFile>(std::move(*file));
}

Result<st::StrategyListFile> readStrategyListFile(const QString& path, const QDateTime& now) {
    auto file = readFile(path, now);
    if (!file) return file.error();
    if (!std::holds_alternative<st::StrategyListFile>(*file))
        return Error{0, u"전략 목록 형식 파일이 필요합니다"_s};
    return std::get<st::StrategyListFile>(std::move(*file));
}

QString importedStrategyName(const st::SingleStrategyFile& file) {
    const QString name = file.name.value_or(QString()).trimmed();
    return name.isEmpty() ? u"가져온 전략"_s : name;
}

void importStrategyList(WindowContext& ctx, const st::StrategyListFile& file, const QDateTime& now,
                        QObject* context, std::function<void(StrategyListImportOutcome)> done) {
    BackendClient& client = ctx.service<BackendClient>();
    QPointer<QObject> guard(context ? context : &client);

    if (!client.hasRegisteredUser()) {
        StrategyListImportOutcome out;
        out.local = true;
        qint64 id = now.toMSecsSinceEpoch();
        for (const auto& item : file.strategies)
            out.strategies.append(st::listImportItemToStrategyDto(item, id++, now));
        out.ok = !out.strategies.isEmpty();
        out.saved = int(out.strategies.size());
        out.message = u"%1개 전략을 가져왔습니다 (로그인 시 DB에 저장됩니다)"_s.arg(out.saved);
        QMetaObject::invokeMethod(
            &client,
            [guard, done, out] {
                if (guard && done) done(out);
            },
            Qt::QueuedConnection);
        return;
    }

    auto* job = new ListImportJob(client, file.strategies, now, guard, std::move(done));
    job->next();
}

} // namespace kx
