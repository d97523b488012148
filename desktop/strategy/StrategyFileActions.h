#pragma once
// The strategy builder's file actions without their screens: writing the export files,
// reading import files, and importing a whole list (saved on the server for a registered
// user, kept locally for a guest). Every outcome carries the Korean text the builder shows.

#include "core/strategy/StrategyFiles.h"
#include "core/util/Result.h"
#include "desktop/app/WindowContext.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace kx {

// "JSON으로 내보냈습니다"; refuses a strategy without trees ("내보낼 조건이 없습니다").
Result<QString> exportCurrentStrategy(const strategy::StrategyExportInput& in, const QString& path,
                                      const QDateTime& now);
// "{n}개 전략을 내보냈습니다"; refuses an empty list ("내보낼 전략이 없습니다").
Result<QString> exportAllStrategies(const QList<strategy::StrategyDto>& list, const QString& path,
                                    const QDateTime& now);

// A single-strategy file; a list file is refused ("단일 전략 파일이 아닙니다. 전체 가져오기(⬆)를
// 사용하세요"), an unreadable file reads "파일 읽기 실패", format errors as core/strategy says.
Result<strategy::SingleStrategyFile> readSingleStrategyFile(const QString& path, const QDateTime& now);
// A list file; a single file is refused ("전략 목록 형식 파일이 필요합니다").
Result<strategy::StrategyListFile> readStrategyListFile(const QString& path, const QDateTime& now);
// The editor's name for an imported strategy: the file's, else "가져온 전략".
QString importedStrategyName(const strategy::SingleStrategyFile& file);

struct StrategyListImportOutcome {
    bool ok = false; // at least one strategy imported
    QString message; // the text the builder shows
    int saved = 0;
    int failed = 0;
    bool local = false;                      // a guest's import, not on the server
    QList<strategy::StrategyDto> strategies; // the saved (or local) records
};

// Imports every entry of a list file. A registered user's entries are saved one after the
// other through the save endpoint ("{n}개 전략을 가져와 저장했습니다", "{saved}개 저장, {failed}개
// 실패", or "전략 저장에 실패했습니다"); a guest's entries get local ids counted up from `now` in
// milliseconds ("{n}개 전략을 가져왔습니다 (로그인 시 DB에 저장됩니다)"). `done` runs on the GUI
// thread, only while `context` lives.
void importStrategyList(WindowContext& ctx, const strategy::StrategyListFile& file, const QDateTime& now,
                        QObject* context, std::function<void(StrategyListImportOutcome)> done);

} // namespace kx
