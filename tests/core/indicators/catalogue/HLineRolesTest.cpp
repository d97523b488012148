// Horizontal-line roles: price roles, merging saved lines with the defaults, completing the
// three roles, and the %B lines surviving a save and reload with three distinct roles.

#include "core/indicators/HLineRoles.h"

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

// "price:label[:hidden]" per line, highest first, e.g. "70:과열선 50:중앙선 30:침체선".
QString describe(const QList<HLineDef>& lines) {
    QStringList out;
    for (const auto& l : lines)
        out << QString::number(l.price) + u':' + l.label.value_or(u"-"_s) +
                   (l.isVisible() ? QString() : u":hidden"_s);
    return out.join(u' ');
}

// JSON written with single quotes.
QList<HLineDef> linesFromJson(const QString& json) {
    QList<HLineDef> out;
    for (const auto& v : QJsonDocument::fromJson(json.toUtf8().replace('\'', '"')).array())
        out << HLineDef::fromJson(v.toObject());
    return out;
}

IndicatorConfig withLines(const QString& type, const QString& json) {
    IndicatorConfig c;
    c.type = type;
    if (!json.isEmpty()) c.hlines = linesFromJson(json);
    return c;
}

} // namespace

class HLineRolesTest : public QObject {
    Q_OBJECT
private slots:
    void priceRoles_data() {
        QTest::addColumn<double>("price");
        QTest::addColumn<QList<double>>("all");
        QTest::addColumn<QString>("role");
        QTest::newRow("zero is middle even at the bottom") << 0.0 << QList<double>{1, 0.5, 0} << u"중앙선"_s;
        QTest::newRow("single distinct price") << 70.0 << QList<double>{70, 70} << u"중앙선"_s;
        QTest::newRow("highest") << 70.0 << QList<double>{30, 70, 50} << u"과열선"_s;
        QTest::newRow("lowest") << -80.0 << QList<double>{-20, -50, -80} << u"침체선"_s;
        QTest::newRow("between") << 50.0 << QList<double>{30, 70, 50, 60} << u"중앙선"_s;
    }
    void priceRoles() {
        QFETCH(double, price);
        QFETCH(QList<double>, all);
        QFETCH(QString, role);
        QCOMPARE(getHLineLabel(price, all), role);
    }

    void enrichedLines_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("saved"); // JSON array, or empty for "no saved lines"
        QTest::addColumn<QString>("expected");
        QTest::newRow("RSI defaults take price roles")
            << u"RSI"_s << QString() << u"70:과열선 50:중앙선 30:침체선"_s;
        QTest::newRow("Stochastic keeps its hidden middle")
            << u"Stochastic"_s << QString() << u"80:과열선 50:중앙선:hidden 20:침체선"_s;
        QTest::newRow("AO gains hidden over and under")
            << u"AwesomeOscillator"_s << QString() << u"100:과열선:hidden 0:중앙선 -100:침체선:hidden"_s;
        QTest::newRow("MassIndex gains a hidden middle at 0")
            << u"MassIndex"_s << QString() << u"27:과열선 26.5:침체선 0:중앙선:hidden"_s;
        QTest::newRow("ADX single saved line is its middle")
            << u"ADX"_s << u"[{'price':30,'color':'#123456'}]"_s << u"40:과열선 30:중앙선 20:침체선"_s;
        QTest::newRow("older labels and moved prices")
            << u"RSI"_s
            << u"[{'price':80,'color':'#111111','label':'과매수'},{'price':20,'color':'#222222','label':'하한선'}]"_s
            << u"80:과열선 50:중앙선 20:침체선"_s;
        QTest::newRow("middle saved at 0 takes the default price")
            << u"RSI"_s << u"[{'price':0,'color':'#111111','label':'중간선'}]"_s
            << u"70:과열선 50:중앙선 30:침체선"_s;
        QTest::newRow("a line the user added is kept")
            << u"RSI"_s
            << u"[{'price':70,'color':'#a'},{'price':60,'color':'#b','label':'중앙선'},"
               "{'price':50,'color':'#c'},{'price':30,'color':'#d'}]"_s
            << u"70:과열선 60:중앙선 50:중앙선 30:침체선"_s;
        QTest::newRow("every line removed stays removed") << u"RSI"_s << u"[]"_s << QString();
        QTest::newRow("no catalogue lines, none saved") << u"ATR"_s << QString() << QString();
        QTest::newRow("no catalogue lines, one saved: roles completed")
            << u"ATR"_s << u"[{'price':1.234,'color':'#a'}]"_s
            << u"1.85:과열선:hidden 1.234:중앙선 -1.85:침체선:hidden"_s;
    }
    void enrichedLines() {
        QFETCH(QString, type);
        QFETCH(QString, saved);
        QFETCH(QString, expected);
        QCOMPARE(describe(*enrichIndicatorConfig(withLines(type, saved)).hlines), expected);
    }

    void savedLookWinsPerRole() {
        const auto lines = *enrichIndicatorConfig(
                                withLines(u"CCI"_s, u"[{'price':150,'color':'#ABCDEF','label':'과열선',"
                                                    "'lineStyle':'solid','lineWidth':3,'visible':false}]"_s))
                                .hlines;
        QCOMPARE(describe(lines), u"150:과열선:hidden 0:중앙선 -100:침체선"_s);
        QCOMPARE(lines[0].color, u"#ABCDEF"_s);
        QCOMPARE(*lines[0].lineStyle, u"solid"_s);
        QCOMPARE(*lines[0].lineWidth, 3);
        QCOMPARE(lines[1].color, u"#607D8B"_s);
    }

    void synthesisedLinesUsePresets() {
        // Without catalogue defaults (as an editor passes them) the type presets apply.
        const auto lines = normalizeHLines(linesFromJson(u"[{'price':85,'color':'#a','label':'과열선'}]"_s),
                                           u"Stochastic"_s, {});
        QCOMPARE(describe(lines), u"85:과열선 50:중앙선:hidden 20:침체선:hidden"_s);
        QCOMPARE(*lines[1].lineStyle, u"dashed"_s);
        QCOMPARE(*lines[1].lineWidth, 1);
    }

    // The %B default lines at 1, 0.5 and 0 must come back as over, middle and under after
    // a save and reload — by price alone its 0 line would read as a second middle line.
    void percentBRolesSurviveReload_data() {
        QTest::addColumn<QString>("saved");
        QTest::newRow("fresh instance") << QString();
        QTest::newRow("older save without labels")
            << u"[{'price':0,'color':'#00FF00'},{'price':0.5,'color':'#607D8B'},{'price':1,'color':'#EF5350'}]"_s;
    }
    void percentBRolesSurviveReload() {
        QFETCH(QString, saved);
        IndicatorConfig c = enrichIndicatorConfig(withLines(u"BBPercentB"_s, saved));
        for (int round = 0; round < 3; ++round) {
            const QByteArray stored = QJsonDocument(c.toJson()).toJson();
            c = enrichIndicatorConfig(IndicatorConfig::fromJson(QJsonDocument::fromJson(stored).object()));
            QCOMPARE(describe(*c.hlines), u"1:과열선 0.5:중앙선 0:침체선"_s);
        }
        if (!saved.isEmpty()) QCOMPARE(c.hlines->at(2).color, u"#00FF00"_s);
    }
};

QTEST_GUILESS_MAIN(HLineRolesTest)
#include "HLineRolesTest.moc"
