#include "desktop/backend/VerificationRequests.h"

#include "core/util/Log.h"
#include "desktop/backend/CatalogueSupport.h"

#include <QHttpMultiPart>
#include <QJsonDocument>

namespace kx {

using namespace catalogue;

namespace {

constexpr const char* kModule = "backendApi";

std::optional<QJsonValue> parseBody(const QByteArray& body) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError) return std::nullopt;
    if (doc.isArray()) return QJsonValue(doc.array());
    return QJsonValue(doc.object());
}

QString firstChars(const QString& text, qsizetype n) {
    if (text.size() <= n) return text;
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

// A file name inside a quoted header parameter: quotes, backslashes and line breaks would
// end the parameter or the header, so they are replaced.
QByteArray quotedFileName(const QString& name) {
    QString safe = name;
    for (QChar& c : safe) {
        if (c == u'"' || c == u'\\' || c == u'\r' || c == u'\n' || c.unicode() < 0x20) c = u'_';
    }
    if (safe.isEmpty()) safe = QStringLiteral("file");
    return '"' + safe.toUtf8() + '"';
}

} // namespace

QString VerificationRequests::uploadFailureMessage(int status, const QByteArray& body) {
    const QString tooLarge =
        QStringLiteral("업로드 용량이 너무 큽니다. 이미지를 줄이거나 5MB 이하 파일을 사용하세요.");
    const QString text = QString::fromUtf8(body);
    if (const auto json = parseBody(body)) {
        const QJsonValue message = json->toObject().value(u"message");
        if (message.isString() && !message.toString().trimmed().isEmpty()) return message.toString();
    } else if (!text.trimmed().isEmpty()) {
        if (text.contains(u"413") || text.contains(u"too large", Qt::CaseInsensitive)) return tooLarge;
        if (!text.trimmed().startsWith(u'<')) return firstChars(text, 200);
    }
    if (status == 413) return tooLarge;
    if (status == 400)
        return QStringLiteral(
            "파일 형식 또는 크기를 확인하세요. (jpeg, png, gif, webp, bmp, zip, hwp, hwpx · 파일당 5MB)");
    return QStringLiteral("이미지 업로드에 실패했습니다. (%1)").arg(status);
}

VerificationRequests::VerificationRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void VerificationRequests::read(const QString& path, QObject* context,
                                std::function<void(BackendValue)> done) {
    m_client.requestRaw(path, BackendRequest::get(), context,
                        [path, done = std::move(done)](const BackendClient::RawReply& r) {
                            if (r.networkFailure)
                                logWarn(kModule, QStringLiteral("network error %1").arg(path));
                            else if (r.status >= 300)
                                logWarn(kModule, QStringLiteral("GET %1 → %2").arg(path).arg(r.status));
                            const bool ok = !r.networkFailure && r.status >= 200 && r.status < 300;
                            done(ok ? parseBody(r.body) : std::nullopt);
                        });
}

void VerificationRequests::write(const QString& path, BackendRequest req, QObject* context,
                                 std::function<void(BackendResult)> done) {
    m_client.requestRaw(
        path, std::move(req), context, [done = std::move(done)](const BackendClient::RawReply& r) {
            if (r.networkFailure)
                return done(BackendResult::failure(0, BackendClient::networkFailureMessage()));
            if (r.status < 200 || r.status >= 300) {
                const QString text = QString::fromUtf8(r.body);
                return done(BackendResult::failure(
                    r.status, text.trimmed().isEmpty() ? QStringLiteral("요청 실패 (%1)").arg(r.status)
                                                       : firstChars(text, 200)));
            }
            if (r.status == 204 || r.body.trimmed().isEmpty()) return done(BackendValue{});
            done(BackendValue{parseBody(r.body)});
        });
}

void VerificationRequests::issues(const QString& stage, QObject* context,
                                  std::function<void(QList<VerificationIssueDto>)> done) {
    QueryItems query;
    if (!stage.isEmpty()) query.append({QStringLiteral("stage"), stage});
    read(withQuery(QStringLiteral("/verification-issues"), query), context,
         [done = std::move(done)](BackendValue v) {
             if (done) done(v ? recordsFrom<VerificationIssueDto>(*v) : QList<VerificationIssueDto>());
         });
}

void VerificationRequests::issue(qint64 id, QObject* context,
                                 std::function<void(std::optional<VerificationIssueDto>)> done) {
    read(QStringLiteral("/verification-issues/") + segment(id), context,
         [done = std::move(done)](BackendValue v) {
             if (!done) return;
             if (v && v->isObject()) return done(VerificationIssueDto(v->toObject()));
             done(std::nullopt);
         });
}

void VerificationRequests::saveIssue(const VerificationIssueDto& issue, QObject* context,
                                     std::function<void(Result<VerificationIssueDto>)> done) {
    write(QStringLiteral("/verification-issues"), json("POST", issue.raw()), context,
          [done = std::move(done)](BackendResult r) {
              if (!done) return;
              if (!r) return done(r.error());
              done(VerificationIssueDto(r->value_or(QJsonValue()).toObject()));
          });
}

void VerificationRequests::deleteIssue(qint64 id, QObject* context, std::function<void(Status)> done) {
    write(QStringLiteral("/verification-issues/") + segment(id), BackendRequest::del(), context,
          [done = std::move(done)](BackendResult r) {
              if (done) done(r ? Status::success() : Status(r.error()));
          });
}

void VerificationRequests::comments(qint64 issueId, QObject* context,
                                    std::function<void(QList<VerificationCommentDto>)> done) {
    read(QStringLiteral("/verification-issues/%1/comments").arg(issueId), context,
         [done = std::move(done)](BackendValue v) {
             if (done) done(v ? recordsFrom<VerificationCommentDto>(*v) : QList<VerificationCommentDto>());
         });
}

void VerificationRequests::addComment(qint64 issueId, const QString& content, const QString& authorName,
                                      QObject* context,
                                      std::function<void(Result<VerificationCommentDto>)> done) {
    const QJsonObject body{{QStringLiteral("content"), content}, {QStringLiteral("authorName"), authorName}};
    write(QStringLiteral("/verification-issues/%1/comments").arg(issueId), json("POST", body), context,
          [done = std::move(done)](BackendResult r) {
              if (!done) return;
              if (!r) return done(r.error());
              done(VerificationCommentDto(r->value_or(QJsonValue()).toObject()));
          });
}

void VerificationRequests::updateComment(qint64 issueId, qint64 commentId, const QString& content,
                                         QObject* context,
                                         std::function<void(Result<VerificationCommentDto>)> done) {
    write(QStringLiteral("/verification-issues/%1/comments/%2").arg(issueId).arg(commentId),
          json("PUT", QJsonObject{{QStringLiteral("content"), content}}), context,
          [done = std::move(done)](BackendResult r) {
              if (!done) return;
              if (!r) return done(r.error());
              done(VerificationCommentDto(r->value_or(QJsonValue()).toObject()));
          });
}

void VerificationRequests::deleteComment(qint64 issueId, qint64 commentId, QObject* context,
                                         std::function<void(Status)> done) {
    write(QStringLiteral("/verification-issues/%1/comments/%2").arg(issueId).arg(commentId),
          BackendRequest::del(), context, [done = std::move(done)](BackendResult r) {
              if (done) done(r ? Status::success() : Status(r.error()));
          });
}

void VerificationRequests::images(qint64 issueId, QObject* context,
                                  std::function<void(QList<VerificationImageDto>)> done) {
    read(QStringLiteral("/verification-issues/%1/images").arg(issueId), context,
         [done = std::move(done)](BackendValue v) {
             if (done) done(v ? recordsFrom<VerificationImageDto>(*v) : QList<VerificationImageDto>());
         });
}

void VerificationRequests::uploadImages(qint64 issueId, const QList<UploadFile>& files, QObject* context,
                                        std::function<void(Result<QList<VerificationImageDto>>)> done) {
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const UploadFile& f : files) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition",
                          QByteArray("form-data; name=\"files\"; filename=") + quotedFileName(f.fileName));
        part.setRawHeader("Content-Type",
                          f.contentType.isEmpty() ? QByteArray("application/octet-stream") : f.contentType);
        part.setBody(f.data);
        multipart->append(part);
    }
    BackendRequest req = method("POST");
    req.multipart = multipart;
    m_client.requestRaw(QStringLiteral("/verification-issues/%1/images").arg(issueId), std::move(req),
                        context, [done = std::move(done)](const BackendClient::RawReply& r) {
                            if (!done) return;
                            if (r.networkFailure)
                                return done(Error{0, BackendClient::networkFailureMessage()});
                            if (r.status < 200 || r.status >= 300)
                                return done(Error{r.status, uploadFailureMessage(r.status, r.body)});
                            const auto v = parseBody(r.body);
                            done(v ? recordsFrom<VerificationImageDto>(*v) : QList<VerificationImageDto>());
                        });
}

void VerificationRequests::deleteImage(qint64 issueId, qint64 imageId, QObject* context,
                                       std::function<void(Status)> done) {
    m_client.requestRaw(QStringLiteral("/verification-issues/%1/images/%2").arg(issueId).arg(imageId),
                        BackendRequest::del(), context,
                        [done = std::move(done)](const BackendClient::RawReply& r) {
                            if (!done) return;
                            if (r.networkFailure)
                                return done(Status::failure(0, BackendClient::networkFailureMessage()));
                            if (r.status >= 200 && r.status < 300) return done(Status::success());
                            done(Status::failure(r.status, QStringLiteral("삭제 실패 (%1)").arg(r.status)));
                        });
}

QUrl VerificationRequests::imageFileUrl(qint64 issueId, qint64 imageId) const {
    return QUrl(m_client.apiBase() +
                QStringLiteral("/verification-issues/%1/images/%2/file").arg(issueId).arg(imageId));
}

} // namespace kx
