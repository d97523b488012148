#pragma once
// A window's event bus: application-wide change events inside one window (for example
// kx::events::PAPER_TRADES_CHANGED after a paper fill). Other windows never see them; what
// must cross windows goes through the local store. GUI thread only; delivery is synchronous.

#include <QObject>
#include <QString>
#include <QVariant>

namespace kx {

class EventBus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Raises `name` with an optional payload (for example the new favourites list).
    void publish(const QString& name, const QVariant& payload = {}) { emit event(name, payload); }

signals:
    void event(const QString& name, const QVariant& payload);
};

} // namespace kx
