/*
 * Builds the form that edits one indicator's settings, held as a snapshot in m_snap. The
 * constructor and setSnapshot() go through rebuild(), which throws the old body away and lets the
 * build methods append their sections from top to bottom. Widgets are filled from the snapshot
 * before their signals are connected; from then on their handlers write the new value straight
 * into m_snap and call edited(), which emits changed(). Handlers find their target by list index,
 * plot id or parameter key, so a snapshot of another shape needs a rebuild to go with it.
 */
#include "desktop/indicators/ui/IndicatorSettingsEditor.h"

#include "core/indicators/IndicatorLabels.h"
#include "core/indicators/IndicatorRegistry.h"
#include "desktop/indicators/NumericParamSpec.h"
#include "desktop/indicators/SettingsLayout.h"
#include "desktop/indicators/ui/ColorPickerButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kx::ui {

using namespace kx::indicators;

namespace {

// Pairs of stored value and shown label. The value travels as item data, so a label can be
// reworded without touching saved settings.
const QList<QPair<QString, QString>>& lineStyles() {
    static const QList<QPair<QString, QString>> styles{{QStringLiteral("solid"), QStringLiteral("실선")},
                                                       {QStringLiteral("dashed"), QStringLiteral("점선")},
                                                       {QStringLiteral("dotted"), QStringLiteral("도트")}};
    return styles;
}

// Runs parallel to timeframeCodes(): buildDisplay() reads both lists with the same index, so an
// entry added, removed or moved here needs the same change there.
const QStringList& timeframeLabels() {
    static const QStringList labels{QStringLiteral("1분"),   QStringLiteral("3분"),   QStringLiteral("5분"),
                                    QStringLiteral("10분"),  QStringLiteral("15분"),  QStringLiteral("30분"),
                                    QStringLiteral("1시간"), QStringLiteral("4시간"), QStringLiteral("일봉"),
                                    QStringLiteral("주봉"),  QStringLiteral("월봉")};
    return labels;
}

// Keys of the snapshot's timeframeVis. Case matters: "1m" is one minute and "1M" is one month, so
// they must not be folded to one case.
const QStringList& timeframeCodes() {
    static const QStringList codes{QStringLiteral("1m"),  QStringLiteral("3m"),  QStringLiteral("5m"),
                                   QStringLiteral("10m"), QStringLiteral("15m"), QStringLiteral("30m"),
                                   QStringLiteral("1h"),  QStringLiteral("4h"),  QStringLiteral("1D"),
                                   QStringLiteral("1W"),  QStringLiteral("1M")};
    return codes;
}

// Up to ten significant digits without trailing zeros, so 20.0 reads "20" and 0.1 reads "0.1"
// rather than showing binary rounding noise. Values of 1e10 and up switch to exponent form.
QString numberText(double v) {
    return QString::number(v, 'g', 10);
}

// An empty style counts as solid, and a value not in the list shows the first entry. The callers
// connect their handler after this returns, so such a fallback is displayed without being written
// to the snapshot.
QComboBox* lineStyleBox(const QString& current, QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (const auto& [value, label] : lineStyles())
        box->addItem(label, value);
    const int at = box->findData(current.isEmpty() ? QStringLiteral("solid") : current);
    box->setCurrentIndex(at < 0 ? 0 : at);
    box->setMinimumWidth(68);
    return box;
}

QSpinBox* widthBox(int current, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    // The range goes first because a spin box cuts a new value to the range it has at that moment.
    // A stored width outside the limits is shown at the nearest limit, while the snapshot keeps
    // its own number until the user changes the field.
    box->setRange(kMinLineWidth, kMaxLineWidth);
    box->setValue(std::clamp(current, kMinLineWidth, kMaxLineWidth));
    box->setSuffix(QStringLiteral("px"));
    return box;
}

QLabel* plain(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // By default a QLabel guesses the format and would render text that looks like HTML. Titles
    // taken from the snapshot must appear literally.
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

IndicatorSettingsEditor::IndicatorSettingsEditor(const QString& type,
                                                 const IndicatorSettingsEditorSnapshot& snapshot,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_snap(snapshot) {
    // The root layout has to exist before rebuild(), which adds the new body to it.
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Replaces all values at once, dropping edits the caller has not taken over. Emits no changed(),
// since the new widgets get their values before they are connected.
void IndicatorSettingsEditor::setSnapshot(const IndicatorSettingsEditorSnapshot& snapshot) {
    m_snap = snapshot;
    rebuild();
}

// Call this after the snapshot has been written: directly connected slots run inside the emit and
// would otherwise read the old value.
void IndicatorSettingsEditor::edited() {
    emit changed();
}

void IndicatorSettingsEditor::rebuild() {
    // Deferred deletion, because a rebuild may be triggered from a signal of a widget inside the
    // old body, and that widget must outlive its own handler.
    if (m_body) m_body->deleteLater();
    m_body = new QWidget(this);
    // The layout must be installed before the build methods run, since section() fetches it back
    // through m_body->layout().
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_root->addWidget(m_body);
    buildInputs();
    buildStyles();
    buildLines();
    buildCloud();
    buildBand();
    buildDisplay();
    // Takes up the spare height, so the sections stay packed at the top instead of spreading
    // apart.
    layout->addStretch(1);
}

// Appends a titled box to the body and hands its layout back through content, with the header
// already in it. Fields are created with m_body as parent and move under the box when their layout
// is added to content. The cast relies on rebuild() having given the body a QVBoxLayout.
QWidget* IndicatorSettingsEditor::section(const QString& title, QVBoxLayout** content) {
    auto* box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("indicatorEditorSection"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* header = plain(title, box);
    header->setObjectName(QStringLiteral("indicatorEditorSectionTitle"));
    QFont f = header->font();
    f.setBold(true);
    header->setFont(f);
    v->addWidget(header);
    *content = v;
    static_cast<QVBoxLayout*>(m_body->layout())->addWidget(box);
    return box;
}

// Editable combo box offering suggested values from the spec. With line set, the limits come from
// the horizontal-line price rules and key is ignored. The apply callback should just store the
// number, because edited() is called here after it.
QWidget* IndicatorSettingsEditor::numberField(const QString& key, double value,
                                              std::function<void(double)> apply, bool line) {
    const NumericParamSpec spec =
        line ? getHlinePriceSpec(m_type, value) : getNumericParamSpec(m_type, key, value);
    auto* box = new QComboBox(m_body);
    box->setEditable(true);
    // Without this, pressing Enter on a typed number would add it to the list of suggestions.
    box->setInsertPolicy(QComboBox::NoInsert);
    for (double v : spec.options)
        box->addItem(numberText(v), v);
    box->setCurrentText(numberText(value));
    // Allows four decimals, or none for whole-number parameters, and standard notation rules out
    // input such as "1e3". The validator lets unfinished text through, so commit still has to
    // check the range itself.
    auto* validator = new QDoubleValidator(spec.allowNegative ? spec.min : std::max(0.0, spec.min), spec.max,
                                           spec.decimal ? 4 : 0, box);
    validator->setNotation(QDoubleValidator::StandardNotation);
    box->setValidator(validator);
    box->setMinimumWidth(76);
    // Runs on each text change, including half-typed numbers. With a minimum of 10, typing "50"
    // first stores 10 for the "5" and then 50; the visible text is not rewritten, so typing can go
    // on. Empty or unparsable text leaves the last stored value in place. The spec is captured by
    // copy because the local one is gone by then.
    auto commit = [box, spec, apply, this] {
        bool ok = false;
        double v = box->currentText().toDouble(&ok);
        if (!ok) return;
        v = std::clamp(v, spec.min, spec.max);
        if (!spec.decimal) v = std::round(v);
        apply(v);
        edited();
    };
    // One signal covers both typing and picking a suggestion. It is connected after
    // setCurrentText() above, so filling the field does not count as an edit.
    connect(box, &QComboBox::currentTextChanged, this, commit);
    return box;
}

void IndicatorSettingsEditor::buildInputs() {
    const int plotCount = int(m_snap.plots.size());
    const QStringList global = getGlobalParamKeys(m_type, m_snap.params, plotCount);
    bool any = !global.isEmpty();
    // Looks for the first plot that has inputs, so that an indicator without parameters gets no
    // empty section with a bare title.
    for (int i = 0; i < plotCount && !any; ++i)
        any = !plotRowHasNoInputs(m_type, i, m_snap.params, plotCount);
    if (!any) return;
    QVBoxLayout* content = nullptr;
    section(QStringLiteral("입력"), &content);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    int row = 0;
    // Adds one labelled row holding a field per key. A row without keys returns before the counter
    // moves, so the grid has no gaps. Capturing by reference works because addRow is used within
    // this method; the signal handlers inside outlive it and therefore copy what they need.
    auto addRow = [&](const QString& label, const QStringList& keys) {
        if (keys.isEmpty()) return;
        grid->addWidget(plain(label, m_body), row, 0);
        auto* fields = new QHBoxLayout;
        for (const auto& key : keys) {
            fields->addWidget(plain(getParamLabel(key, m_type), m_body));
            const QJsonValue v = m_snap.params.value(key);
            // The two named keys are tested before the value's type: they hold strings and would
            // otherwise become free text fields. A key missing from params is neither bool nor
            // string, so it falls through to a number field starting from 0.
            if (key == u"src") {
                auto* box = new QComboBox(m_body);
                for (const auto& s : SMA_SRC_OPTIONS())
                    box->addItem(getSrcOptionLabel(s), s);
                // A missing source shows as "close", and an unknown one shows the first option.
                // Neither is stored until the user picks something.
                box->setCurrentIndex(std::max(0, box->findData(v.toString(QStringLiteral("close")))));
                connect(box, &QComboBox::currentIndexChanged, this, [this, box] {
                    m_snap.params.insert(QStringLiteral("src"), box->currentData().toString());
                    edited();
                });
                fields->addWidget(box);
            } else if (key == u"maType") {
                auto* box = new QComboBox(m_body);
                // OBV offers no "None", so a missing or unknown type shows as SMA there and as
                // "None" for other indicators.
                if (m_type == u"OBV") {
                    box->addItem(QStringLiteral("단순이동평균"), QStringLiteral("SMA"));
                    box->addItem(QStringLiteral("지수 이동 평균"), QStringLiteral("EMA"));
                    box->addItem(QStringLiteral("가중이동평균"), QStringLiteral("WMA"));
                } else {
                    box->addItem(QStringLiteral("없음 (None)"), QStringLiteral("None"));
                    box->addItem(QStringLiteral("단순이동평균 (SMA)"), QStringLiteral("SMA"));
                    box->addItem(QStringLiteral("지수이동평균 (EMA)"), QStringLiteral("EMA"));
                    box->addItem(QStringLiteral("가중이동평균 (WMA)"), QStringLiteral("WMA"));
                }
                box->setCurrentIndex(std::max(0, box->findData(v.toString())));
                connect(box, &QComboBox::currentIndexChanged, this, [this, box] {
                    const QString maType = box->currentData().toString();
                    m_snap.params.insert(QStringLiteral("maType"), maType);
                    // For these two the average is drawn as plot1, so its visibility follows the
                    // choice: "None" hides it and any other type shows it, overriding what the
                    // style row's checkbox had set.
                    if (m_type == u"CCI" || m_type == u"RSI") {
                        m_snap.plotVis.insert(QStringLiteral("plot1"), maType != u"None");
                        // The style rows show the signal line's switch; rebuilt after this
                        // handler returns, since it runs inside one of the fields.
                        QMetaObject::invokeMethod(this, &IndicatorSettingsEditor::rebuild,
                                                  Qt::QueuedConnection);
                    }
                    // Runs before the queued rebuild, so listeners get the new type and the
                    // matching plot visibility in a single notification.
                    edited();
                });
                fields->addWidget(box);
            } else if (v.isBool()) {
                auto* check = new QCheckBox(m_body);
                check->setChecked(v.toBool());
                connect(check, &QCheckBox::toggled, this, [this, key](bool on) {
                    m_snap.params.insert(key, on);
                    edited();
                });
                fields->addWidget(check);
            } else if (v.isString()) {
                auto* edit = new QLineEdit(v.toString(), m_body);
                connect(edit, &QLineEdit::textEdited, this, [this, key](const QString& text) {
                    m_snap.params.insert(key, text);
                    edited();
                });
                fields->addWidget(edit);
            } else {
                fields->addWidget(
                    numberField(key, v.toDouble(), [this, key](double x) { m_snap.params.insert(key, x); }));
            }
        }
        fields->addStretch(1);
        grid->addLayout(fields, row, 1);
        ++row;
    };
    // Shared parameters come first, then one row per plot in plot order; plots without own
    // parameters are skipped by addRow.
    addRow(QStringLiteral("공통"), global);
    for (int i = 0; i < plotCount; ++i)
        addRow(getPlotLabel(m_snap.plots[i].title), getPlotParamKeys(m_type, i, m_snap.params, plotCount));
    content->addLayout(grid);
}

// One grid row per plot. Visibility is stored by plot id, and a plot without an entry counts as
// visible, while colours, width and style are written into the plot at its index.
void IndicatorSettingsEditor::buildStyles() {
    if (m_snap.plots.isEmpty()) return;
    QVBoxLayout* content = nullptr;
    section(QStringLiteral("스타일"), &content);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    for (int i = 0; i < m_snap.plots.size(); ++i) {
        // This reference is for reading during the build. The handlers capture the id or index
        // instead, because the list may be replaced later.
        const PlotDef& plot = m_snap.plots[i];
        auto* visible = new QCheckBox(getPlotLabel(plot.title), m_body);
        visible->setChecked(m_snap.plotVis.value(plot.id, true));
        connect(visible, &QCheckBox::toggled, this, [this, id = plot.id](bool on) {
            m_snap.plotVis.insert(id, on);
            edited();
        });
        grid->addWidget(visible, i, 0);
        auto* cells = new QHBoxLayout;
        // Histograms get two colours, above and below zero, in place of one colour with width and
        // line style. An empty colour displays the plot's general one, and the specific field
        // stays empty until the user picks. The member pointer lets one helper serve both fields.
        if (plot.type == u"histogram") {
            const auto addColor = [&](const QString& label, const QString& color, QString PlotDef::*field) {
                cells->addWidget(plain(label, m_body));
                auto* pick = new ColorPickerButton(color.isEmpty() ? plot.color : color, m_body);
                connect(pick, &ColorPickerButton::colorChanged, this, [this, i, field](const QString& c) {
                    m_snap.plots[i].*field = c;
                    edited();
                });
                cells->addWidget(pick);
            };
            addColor(QStringLiteral("0선 위"), plot.histogramUpColor, &PlotDef::histogramUpColor);
            addColor(QStringLiteral("0선 아래"), plot.histogramDownColor, &PlotDef::histogramDownColor);
        } else {
            auto* pick = new ColorPickerButton(plot.color, m_body);
            connect(pick, &ColorPickerButton::colorChanged, this, [this, i](const QString& c) {
                m_snap.plots[i].color = c;
                edited();
            });
            cells->addWidget(pick);
            auto* width = widthBox(plot.lineWidth.value_or(1), m_body);
            connect(width, &QSpinBox::valueChanged, this, [this, i](int w) {
                m_snap.plots[i].lineWidth = w;
                edited();
            });
            cells->addWidget(width);
            auto* style = lineStyleBox(plot.lineStyle.value_or(QString()), m_body);
            connect(style, &QComboBox::currentIndexChanged, this, [this, i, style] {
                m_snap.plots[i].lineStyle = style->currentData().toString();
                edited();
            });
            cells->addWidget(style);
        }
        cells->addStretch(1);
        grid->addLayout(cells, i, 1);
    }
    content->addLayout(grid);
}

void IndicatorSettingsEditor::buildLines() {
    const IndicatorDef* def = getIndicatorDef(m_type);
    // An empty line list hides the section just when the indicator's definition has no lines
    // either; otherwise the background controls below remain reachable. The definition may be null
    // for an unknown type.
    if (m_snap.hlines.isEmpty() && (!def || def->hlines.isEmpty())) return;
    QVBoxLayout* content = nullptr;
    section(QStringLiteral("수평선"), &content);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    for (int i = 0; i < m_snap.hlines.size(); ++i) {
        const HLineDef& line = m_snap.hlines[i];
        auto* visible = new QCheckBox(line.label.value_or(QStringLiteral("수평선")), m_body);
        visible->setChecked(line.isVisible());
        connect(visible, &QCheckBox::toggled, this, [this, i](bool on) {
            m_snap.hlines[i].visible = on;
            edited();
        });
        grid->addWidget(visible, i, 0);
        auto* cells = new QHBoxLayout;
        // The empty key is fine because the last argument selects the price rules. The callback
        // leaves out edited(), which numberField() calls itself.
        cells->addWidget(numberField(
            QString(), line.price, [this, i](double p) { m_snap.hlines[i].price = p; }, true));
        auto* pick = new ColorPickerButton(line.color, m_body);
        connect(pick, &ColorPickerButton::colorChanged, this, [this, i](const QString& c) {
            m_snap.hlines[i].color = c;
            edited();
        });
        cells->addWidget(pick);
        // A line without a style shows as dashed, unlike plots, which show as solid. A style that
        // is present but empty still ends up solid through lineStyleBox().
        auto* style = lineStyleBox(line.lineStyle.value_or(QStringLiteral("dashed")), m_body);
        connect(style, &QComboBox::currentIndexChanged, this, [this, i, style] {
            m_snap.hlines[i].lineStyle = style->currentData().toString();
            edited();
        });
        cells->addWidget(style);
        auto* width = widthBox(line.lineWidth.value_or(1), m_body);
        connect(width, &QSpinBox::valueChanged, this, [this, i](int w) {
            m_snap.hlines[i].lineWidth = w;
            edited();
        });
        cells->addWidget(width);
        cells->addStretch(1);
        grid->addLayout(cells, i, 1);
    }
    content->addLayout(grid);
    // One background setting covers the whole set of lines, so it sits below the grid rather than
    // in a row.
    auto* bg = new QHBoxLayout;
    auto* bgOn = new QCheckBox(QStringLiteral("수평선 배경"), m_body);
    bgOn->setChecked(m_snap.hlinesBg.visible);
    connect(bgOn, &QCheckBox::toggled, this, [this](bool on) {
        m_snap.hlinesBg.visible = on;
        edited();
    });
    bg->addWidget(bgOn);
    auto* bgColor = new ColorPickerButton(m_snap.hlinesBg.color, m_body);
    connect(bgColor, &ColorPickerButton::colorChanged, this, [this](const QString& c) {
        m_snap.hlinesBg.color = c;
        edited();
    });
    bg->addWidget(bgColor);
    bg->addStretch(1);
    content->addLayout(bg);
}

void IndicatorSettingsEditor::buildCloud() {
    // The section depends on the snapshot carrying cloud colours, not on the indicator type. The
    // handlers below dereference the same optional, so it must not be cleared without a rebuild.
    if (!m_snap.cloudColors) return;
    QVBoxLayout* content = nullptr;
    section(QStringLiteral("구름 영역"), &content);
    auto addSide = [&](const QString& label, QString IchimokuCloudColors::*color,
                       std::optional<bool> IchimokuCloudColors::*visible) {
        auto* row = new QHBoxLayout;
        auto* on = new QCheckBox(label, m_body);
        // An unset flag means visible. The first toggle replaces it with an explicit true or
        // false.
        on->setChecked(((*m_snap.cloudColors).*visible).value_or(true));
        connect(on, &QCheckBox::toggled, this, [this, visible](bool v) {
            (*m_snap.cloudColors).*visible = v;
            edited();
        });
        row->addWidget(on);
        auto* pick = new ColorPickerButton((*m_snap.cloudColors).*color, m_body);
        connect(pick, &ColorPickerButton::colorChanged, this, [this, color](const QString& c) {
            (*m_snap.cloudColors).*color = c;
            edited();
        });
        row->addWidget(pick);
        row->addStretch(1);
        content->addLayout(row);
    };
    addSide(QStringLiteral("상승 구름 (선행1 > 선행2)"), &IchimokuCloudColors::bullishColor,
            &IchimokuCloudColors::bullishVisible);
    addSide(QStringLiteral("하락 구름 (선행1 < 선행2)"), &IchimokuCloudColors::bearishColor,
            &IchimokuCloudColors::bearishVisible);
}

void IndicatorSettingsEditor::buildBand() {
    // As with the cloud, the presence of the value decides whether the section exists, and the
    // handlers rely on it staying present.
    if (!m_snap.bandBg) return;
    QVBoxLayout* content = nullptr;
    section(QStringLiteral("밴드"), &content);
    auto* row = new QHBoxLayout;
    auto* on = new QCheckBox(QStringLiteral("백그라운드 그리기"), m_body);
    on->setChecked(m_snap.bandBg->visible);
    connect(on, &QCheckBox::toggled, this, [this](bool v) {
        m_snap.bandBg->visible = v;
        edited();
    });
    row->addWidget(on);
    auto* pick = new ColorPickerButton(m_snap.bandBg->color, m_body);
    connect(pick, &ColorPickerButton::colorChanged, this, [this](const QString& c) {
        m_snap.bandBg->color = c;
        edited();
    });
    row->addWidget(pick);
    row->addStretch(1);
    content->addLayout(row);
}

// Has no condition, so this section appears for every indicator type, even one without plots or
// inputs.
void IndicatorSettingsEditor::buildDisplay() {
    QVBoxLayout* content = nullptr;
    section(QStringLiteral("표시"), &content);
    auto* label = new QCheckBox(QStringLiteral("가격축 라벨·설명"), m_body);
    label->setChecked(m_snap.lastValueVisible);
    connect(label, &QCheckBox::toggled, this, [this](bool on) {
        m_snap.lastValueVisible = on;
        edited();
    });
    content->addWidget(label);
    content->addWidget(plain(QStringLiteral("차트에 표시"), m_body));
    auto* grid = new QGridLayout;
    for (int i = 0; i < timeframeCodes().size(); ++i) {
        const QString code = timeframeCodes()[i];
        auto* tf = new QCheckBox(timeframeLabels()[i], m_body);
        // A timeframe with no entry counts as shown, so a snapshot with an empty map has all boxes
        // ticked.
        tf->setChecked(m_snap.timeframeVis.value(code, true));
        connect(tf, &QCheckBox::toggled, this, [this, code](bool on) {
            m_snap.timeframeVis.insert(code, on);
            edited();
        });
        // Six boxes to a row: index 5 (30 minutes) lands in row 0, column 5, index 6 (1 hour)
        // starts row 1, and index 10 (month) ends in row 1, column 4.
        grid->addWidget(tf, i / 6, i % 6);
    }
    content->addLayout(grid);
}

} // namespace kx::ui
