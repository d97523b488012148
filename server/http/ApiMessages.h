#pragma once
// Korean texts of the answers the HTTP layer itself gives. Modules reuse them where the
// same situation arises.

#include <QString>

namespace kx::server::msg {

inline QString notFound() {
    return QStringLiteral("요청한 주소를 찾을 수 없습니다.");
}
inline QString methodNotAllowed() {
    return QStringLiteral("허용되지 않는 요청 방식입니다.");
}
inline QString bodyTooLarge() {
    return QStringLiteral("요청 본문이 너무 큽니다.");
}
inline QString malformedJson() {
    return QStringLiteral("요청 본문이 올바른 JSON 형식이 아닙니다.");
}
inline QString invalidBody() {
    return QStringLiteral("요청 내용이 올바르지 않습니다.");
}
inline QString deviceRequired() {
    return QStringLiteral("기기 식별자(x-device-id)가 없거나 올바르지 않습니다.");
}
inline QString loginRequired() {
    return QStringLiteral("로그인이 필요한 기능입니다. 로그인 후 이용하세요.");
}
inline QString adminRequired() {
    return QStringLiteral("관리자 권한이 필요합니다.");
}
inline QString internalError() {
    return QStringLiteral("서버 내부 오류가 발생했습니다.");
}
inline QString unavailable() {
    return QStringLiteral("서버가 요청을 처리할 수 없습니다. 잠시 후 다시 시도하세요.");
}

} // namespace kx::server::msg
