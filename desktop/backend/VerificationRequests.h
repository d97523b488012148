#pragma once
// The verification board's calls (per window; ctx.service<kx::VerificationRequests>()). They
// use forms of their own:
//  - read: answers nothing on any failure (lists: empty);
//  - write: fails with the first 200 characters of the failure body, or "요청 실패 ({status})"
//    when the body is empty;
//  - image delete: fails with "삭제 실패 ({status})";
//  - upload (multipart, one part "files" per file, only the identity headers): fails with
//    uploadFailureMessage().
// A request that got no answer at all fails with BackendClient::networkFailureMessage().

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QObject>
#include <QUrl>
#include <functional>

namespace kx {

class VerificationIssueDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    std::optional<qint64> id() const { return optionalInteger(u"id"); }
    QString title() const { return text(u"title"); }
    QString content() const { return text(u"content"); }
    std::optional<QString> reproductionPath() const { return optionalText(u"reproductionPath"); }
    QString stage() const { return text(u"stage", QStringLiteral("REGISTERED")); }
    QString createdAt() const { return text(u"createdAt"); }
    QString updatedAt() const { return text(u"updatedAt"); }
};

class VerificationCommentDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    qint64 issueId() const { return integer(u"issueId"); }
    QString content() const { return text(u"content"); }
    QString authorName() const { return text(u"authorName"); }
    QString createdAt() const { return text(u"createdAt"); }
    QString updatedAt() const { return text(u"updatedAt"); }
};

class VerificationImageDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    qint64 issueId() const { return integer(u"issueId"); }
    QString fileName() const { return text(u"fileName"); }
    QString contentType() const { return text(u"contentType"); }
    qint64 fileSize() const { return integer(u"fileSize"); }
    int sortOrder() const { return int(integer(u"sortOrder")); }
};

struct UploadFile {
    QString fileName;
    QByteArray contentType;
    QByteArray data;
};

class VerificationRequests : public QObject {
    Q_OBJECT
public:
    explicit VerificationRequests(WindowContext& ctx);

    // The message an upload failure shows, from the answer's status and body: the JSON
    // body's `message`; for a body that is not JSON, the too-large message when it mentions
    // "413" or "too large", else its first 200 characters unless it is markup; then by
    // status (413 too large, 400 the accepted formats, else "이미지 업로드에 실패했습니다. ({status})").
    static QString uploadFailureMessage(int status, const QByteArray& body);

    void issues(const QString& stage, QObject* context,
                std::function<void(QList<VerificationIssueDto>)> done);
    void issue(qint64 id, QObject* context, std::function<void(std::optional<VerificationIssueDto>)> done);
    // POST /verification-issues: creates, or updates when the record has an id.
    void saveIssue(const VerificationIssueDto& issue, QObject* context,
                   std::function<void(Result<VerificationIssueDto>)> done);
    void deleteIssue(qint64 id, QObject* context, std::function<void(Status)> done);

    void comments(qint64 issueId, QObject* context, std::function<void(QList<VerificationCommentDto>)> done);
    void addComment(qint64 issueId, const QString& content, const QString& authorName, QObject* context,
                    std::function<void(Result<VerificationCommentDto>)> done);
    void updateComment(qint64 issueId, qint64 commentId, const QString& content, QObject* context,
                       std::function<void(Result<VerificationCommentDto>)> done);
    void deleteComment(qint64 issueId, qint64 commentId, QObject* context, std::function<void(Status)> done);

    void images(qint64 issueId, QObject* context, std::function<void(QList<VerificationImageDto>)> done);
    void uploadImages(qint64 issueId, const QList<UploadFile>& files, QObject* context,
                      std::function<void(Result<QList<VerificationImageDto>>)> done);
    void deleteImage(qint64 issueId, qint64 imageId, QObject* context, std::function<void(Status)> done);
    // Where the attachment itself is read (an image address).
    QUrl imageFileUrl(qint64 issueId, qint64 imageId) const;

private:
    void read(const QString& path, QObject* context, std::function<void(BackendValue)> done);
    void write(const QString& path, BackendRequest req, QObject* context,
               std::function<void(BackendResult)> done);

    BackendClient& m_client;
};

} // namespace kx
