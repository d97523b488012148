#pragma once
// Where the back end and the exchange are, as one short line for the entry screen
// ("백엔드 서버 내장 서버 실행 중 · http://127.0.0.1:8080/api   ·   거래소 Upbit · ...").

#include "desktop/host/EmbeddedServices.h"

#include <QString>

namespace kx {

QString describeBackend(const EmbeddedServices::Status& status);
QString describeExchange(const EmbeddedServices::Status& status);
QString serviceStatusLine(const EmbeddedServices::Status& status);

} // namespace kx
