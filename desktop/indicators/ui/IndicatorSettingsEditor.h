#pragma once
// The editor of one indicator snapshot, shared by the per-indicator dialog, the bulk
// dialog and the defaults list: inputs (global row and plot rows), the style of each
// plot, horizontal lines with their background, the Ichimoku cloud, the Bollinger band
// background, the price-axis label switch and the per-timeframe display. Every edit
// changes snapshot() at once and emits changed().

#include "desktop/indicators/IndicatorDefaults.h"

#include <QWidget>

class QVBoxLayout;

namespace kx::ui {

class IndicatorSettingsEditor : public QWidget {
    Q_OBJECT
public:
    IndicatorSettingsEditor(const QString& type, const indicators::IndicatorSettingsEditorSnapshot& snapshot,
                            QWidget* parent = nullptr);

    const QString& type() const { return m_type; }
    const indicators::IndicatorSettingsEditorSnapshot& snapshot() const { return m_snap; }
    // Replaces the snapshot and rebuilds the fields.
    void setSnapshot(const indicators::IndicatorSettingsEditorSnapshot& snapshot);

signals:
    void changed();

private:
    void rebuild();
    QWidget* section(const QString& title, QVBoxLayout** content);
    QWidget* numberField(const QString& key, double value, std::function<void(double)> apply,
                         bool line = false);
    void buildInputs();
    void buildStyles();
    void buildLines();
    void buildCloud();
    void buildBand();
    void buildDisplay();
    void edited();

    QString m_type;
    indicators::IndicatorSettingsEditorSnapshot m_snap;
    QVBoxLayout* m_root = nullptr;
    QWidget* m_body = nullptr;
};

} // namespace kx::ui
