#include "desktop/host/ServiceStatus.h"

namespace kx {

using namespace Qt::StringLiterals;

namespace {

QString describe(EmbeddedServices::State s, const QString& address, const QString& reached,
                 const QString& embedded) {
    switch (s) {
    case EmbeddedServices::State::Checking:
        return u"확인 중…"_s;
    case EmbeddedServices::State::Configured:
        return u"설정된 주소 · "_s + address;
    case EmbeddedServices::State::Remote:
        return reached + u" · "_s + address;
    case EmbeddedServices::State::Embedded:
        return embedded + u" · "_s + address;
    case EmbeddedServices::State::Unavailable:
        return u"연결할 수 없음 · "_s + address;
    }
    return QString();
}

} // namespace

QString describeBackend(const EmbeddedServices::Status& s) {
    return describe(s.backend, s.backendAddress, u"연결됨"_s, u"내장 서버 실행 중"_s);
}

QString describeExchange(const EmbeddedServices::Status& s) {
    return describe(s.exchange, s.exchangeAddress, u"Upbit"_s, u"시뮬레이터 거래소"_s);
}

QString serviceStatusLine(const EmbeddedServices::Status& s) {
    return u"백엔드 서버 "_s + describeBackend(s) + u"   ·   거래소 "_s + describeExchange(s);
}

} // namespace kx
