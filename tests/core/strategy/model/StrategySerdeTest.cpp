// Strategy records and files: lossless reading and writing, the file text format, and
// reading import files.

#include "core/strategy/StrategyFiles.h"
#include "core/strategy/StrategyJsonText.h"
#include "core/strategy/StrategyTypes.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kx::strategy;
using namespace Qt::StringLiterals;

namespace {

QJsonObject fixture() {
    QFile f(kxtest::sourcePath(u"tests/core/strategy/model/fixtures/stored_strategy.json"_s));
    if (!f.open(QIODevice::ReadOnly)) qFatal("fixture missing");
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

const QDateTime kNow = QDateTime(QDate(2024, 5, 1), QTime(3, 4, 5, 6), QTimeZone::utc());

} // namespace

class StrategySerdeTest : public QObject {
    Q_OBJECT
private slots:
    void recordRoundTripIsLossless() {
        const QJsonObject in = fixture();
        const StrategyDto dto = StrategyDto::fromJson(in);
        QCOMPARE(dto.toJson(), in);
        QCOMPARE(StrategyDto::fromJson(dto.toJson()), dto);

        // What the typed members hold, and what had to stay raw.
        QCOMPARE(dto.id, 42);
        QVERIFY(!dto.isEnabled());
        QVERIFY(dto.extra.contains(u"ownerNote"_s));
        const LogicNode& family = dto.buyCondition->children.at(0).children.at(0);
        QCOMPARE(family.stableStrategyPair->value(u"strategyId"_s).toString(), u"turtle"_s);
        QCOMPARE(family.description, u"family"_s);
        QVERIFY(family.extra.value(u"futureFlag"_s).toBool());
        const LogicNode& untyped = family.children.at(1);
        QCOMPARE(untyped.kind(), LogicNodeType::Condition); // no type, but a condition
        QVERIFY(!untyped.condition->period);                // "14" is a text: kept raw
        QCOMPARE(untyped.condition->extra.value(u"period"_s).toString(), u"14"_s);
        QCOMPARE(untyped.condition->extra.value(u"slopePeriod"_s).toDouble(), 2.5);
        QCOMPARE(family.children.at(0).condition->extra.value(u"someNewOption"_s).toString(), u"x"_s);
        QCOMPARE(dto.flowLayout->buy->orphans.size(), size_t(2));
        QCOMPARE(dto.flowLayout->buy->positions.value(u"n_3_1700000000000"_s).x, -12.25);
        QVERIFY(dto.flowLayout->buy->extraRoots.contains(u"__strategy_start_node_11_1__"_s));
        QVERIFY(!dto.flowLayout->sell->startMeta); // absent stays absent
        QVERIFY(!dto.sellCondition);
    }

    void treesArriveAsObjectsOrText_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("isTree");
        const QString text = QString::fromUtf8(
            QJsonDocument(LogicNode::makeOperator(LogicNodeType::Or, u"a"_s).toJson()).toJson());
        QTest::newRow("object") << QJsonValue(LogicNode::makeOperator(LogicNodeType::Or, u"a"_s).toJson())
                                << true;
        QTest::newRow("json text") << QJsonValue(text) << true;
        QTest::newRow("condition without type")
            << QJsonValue(QJsonObject{{u"id"_s, u"c"_s}, {u"condition"_s, QJsonObject{}}}) << true;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("empty text") << QJsonValue(u"  "_s) << false;
        QTest::newRow("broken text") << QJsonValue(u"{\"type\":"_s) << false;
        QTest::newRow("text of an array") << QJsonValue(u"[1]"_s) << false;
        QTest::newRow("object without type") << QJsonValue(QJsonObject{{u"id"_s, u"x"_s}}) << false;
        QTest::newRow("number") << QJsonValue(3) << false;
    }
    void treesArriveAsObjectsOrText() {
        QFETCH(QJsonValue, value);
        QFETCH(bool, isTree);
        QCOMPARE(asLogicNode(value).has_value(), isTree);
        const auto dto = StrategyDto::fromJson(QJsonObject{{u"name"_s, u"s"_s}, {u"buyCondition"_s, value}});
        if (isTree && !value.isObject()) {
            QCOMPARE(dto.buyCondition->id, u"a"_s);
            QVERIFY(dto.toJson().value(u"buyCondition"_s).isObject()); // written back as an object
        }
        if (!isTree && !value.isObject()) QVERIFY(!dto.buyCondition);
    }

    void numbersAreSpelledLikeABrowser_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("integer") << 70.0 << QByteArray("70");
        QTest::newRow("negative") << -2.5 << QByteArray("-2.5");
        QTest::newRow("tenth") << 0.1 << QByteArray("0.1");
        QTest::newRow("small decimal") << 0.000001 << QByteArray("0.000001");
        QTest::newRow("small exponent") << 1e-7 << QByteArray("1e-7");
        QTest::newRow("small exponent digits") << -1.5e-10 << QByteArray("-1.5e-10");
        QTest::newRow("large integer") << 123456789012345680000.0 << QByteArray("123456789012345680000");
        QTest::newRow("large exponent") << 1e21 << QByteArray("1e+21");
        QTest::newRow("krw price") << 98765432.5 << QByteArray("98765432.5");
        QTest::newRow("negative zero") << -0.0 << QByteArray("0");
        QTest::newRow("nan") << std::nan("") << QByteArray("null");
    }
    void numbersAreSpelledLikeABrowser() {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(formatJsonNumber(value), text);
    }

    void fileTextIsIndentedByTwoInAFixedOrder() {
        const QJsonObject o{{u"zeta"_s, 1},
                            {u"version"_s, u"1.1"_s},
                            {u"name"_s, u"전략 \"A\"\n"_s},
                            {u"empty"_s, QJsonObject{}},
                            {u"list"_s, QJsonArray{1.5, QJsonArray{}}}};
        const QByteArray text = writeJsonText(o);
        const QByteArray expected = "{\n"
                                    "  \"version\": \"1.1\",\n"
                                    "  \"name\": \"전략 \\\"A\\\"\\n\",\n"
                                    "  \"empty\": {},\n"
                                    "  \"list\": [\n"
                                    "    1.5,\n"
                                    "    []\n"
                                    "  ],\n"
                                    "  \"zeta\": 1\n"
                                    "}";
        QCOMPARE(text, expected);
        QCOMPARE(parse(text), o);
        // Control characters and lone surrogates are escaped; a valid pair is written as UTF-8.
        const QString odd = u"a\u0001b"_s + QChar(0xD800) + u"c\U0001F600"_s;
        QCOMPARE(writeJsonText(QJsonArray{odd}, 0), QByteArray("[\"a\\u0001b\\ud800c\xF0\x9F\x98\x80\"]"));
        QCOMPARE(writeJsonText(o, 0),
                 QByteArray("{\"version\":\"1.1\",\"name\":\"전략 \\\"A\\\"\\n\",\"empty\":{},"
                            "\"list\":[1.5,[]],\"zeta\":1}"));
    }

    void exportedFilesReadBack() {
        const StrategyDto dto = StrategyDto::fromJson(fixture());
        StrategyExportInput in{dto.name,          *dto.description, dto.buyCondition,
                               dto.sellCondition, dto.flowLayout,   u"list"_s};
        const QByteArray text = strategyFileText(buildStrategyExportPayload(in, kNow));
        QVERIFY(text.startsWith("{\n  \"version\": \"1.1\",\n  \"source\": \"strategy-builder\",\n"));
        QVERIFY(text.contains("\"exportedAt\": \"2024-05-01T03:04:05.006Z\""));

        auto single = parseStrategyImportFile(text, kNow);
        QVERIFY(single.ok());
        const auto& file = std::get<SingleStrategyFile>(*single);
        QCOMPARE(file.version, u"1.1"_s);
        QCOMPARE(file.name, dto.name);
        QCOMPARE(file.editorMode, u"list"_s);
        QCOMPARE(file.buyCondition, dto.buyCondition);
        QVERIFY(!file.sellCondition);
        QCOMPARE(file.flowLayout, dto.flowLayout);

        StrategyDto second = dto;
        second.name = u"둘째"_s;
        second.enabled.reset();
        const QByteArray listText = strategyFileText(buildStrategyListExportPayload({dto, second}, kNow));
        QCOMPARE(parse(listText).value(u"totalCount"_s).toInt(), 2);
        auto list = parseStrategyImportFile(listText, kNow);
        QVERIFY(list.ok());
        const auto& lf = std::get<StrategyListFile>(*list);
        QCOMPARE(lf.strategies.size(), 2);
        QCOMPARE(lf.strategies.at(1).name, u"둘째"_s);
        QCOMPARE(lf.strategies.at(0).buyCondition, dto.buyCondition);
        const StrategyDto local = listImportItemToStrategyDto(lf.strategies.at(0), 1714532645006, kNow);
        QVERIFY(!local.isEnabled()); // the file said false
        QCOMPARE(local.createdAt, u"2024-05-01T03:04:05.006Z"_s);
        QVERIFY(listImportItemToStrategyDto(lf.strategies.at(1), std::nullopt, kNow).isEnabled());
    }

    void importRefusesWhatIsNoStrategy_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("not json") << QByteArray("{nope") << u"JSON 파싱에 실패했습니다"_s;
        QTest::newRow("array") << QByteArray("[]") << u"유효하지 않은 JSON 형식입니다"_s;
        QTest::newRow("list without usable entries")
            << QByteArray(R"({"strategies":[{"name":"a"},{"name":" ","buyCondition":{"type":"AND"}},3]})")
            << u"가져올 전략 조건이 없습니다"_s;
        QTest::newRow("single without trees")
            << QByteArray(R"({"name":"a","buyCondition":{"id":"x"},"sellCondition":"AND"})")
            << u"buyCondition 또는 sellCondition이 필요합니다"_s;
        QByteArray deep = R"({"id":"leaf","type":"CONDITION","condition":{}})";
        for (int i = 0; i < kMaxTreeDepth; ++i)
            deep = R"({"type":"NOT","children":[)" + deep + "]}";
        QTest::newRow("tree of 65 levels")
            << (R"({"sellCondition":)" + deep + "}") << u"조건 트리가 너무 깊습니다. (최대 64단계)"_s;
        QTest::newRow("deep orphan in a list entry")
            << (R"({"strategies":[{"name":"a","buyCondition":{"type":"AND"},"flowLayout":{"buy":{"orphans":[)" +
                deep + "]}}}]}")
            << u"조건 트리가 너무 깊습니다. (최대 64단계)"_s;
    }
    void importRefusesWhatIsNoStrategy() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const auto r = parseStrategyImportFile(text, kNow);
        QVERIFY(!r.ok());
        QCOMPARE(r.error().message, error);
    }

    void importReadsDefaults() {
        // A list with one entry without trees keeps the other; version and time default.
        auto list = parseStrategyImportFile(
            R"({"source":"strategy-page","strategies":[{"name":"a"},{"name":"b","sellCondition":{"type":"OR","children":[]}}]})",
            kNow);
        QVERIFY(list.ok());
        const auto& lf = std::get<StrategyListFile>(*list);
        QCOMPARE(lf.totalCount, 1);
        QCOMPARE(lf.strategies.at(0).name, u"b"_s);
        QCOMPARE(lf.version, u"1.1"_s);
        QCOMPARE(lf.source, u"strategy-page"_s);
        QCOMPARE(lf.exportedAt, u"2024-05-01T03:04:05.006Z"_s);

        auto single = parseStrategyImportFile(
            R"({"source":"elsewhere","name":5,"editorMode":"tree","buyCondition":{"type":"AND"},"sellCondition":[1]})",
            kNow);
        QVERIFY(single.ok());
        const auto& sf = std::get<SingleStrategyFile>(*single);
        QCOMPARE(sf.version, u"1.0"_s);
        QCOMPARE(sf.source, u"strategy-builder"_s);
        QVERIFY(!sf.name);
        QVERIFY(!sf.editorMode);
        QVERIFY(sf.buyCondition && !sf.sellCondition);
    }

    void fileNames() {
        const QDate d(2024, 5, 1);
        QCOMPARE(strategyExportFileName(u"My Strategy!! 전략#1"_s, d),
                 u"My_Strategy_전략_1_2024-05-01.json"_s);
        QCOMPARE(strategyExportFileName(u"  "_s, d), u"전략_2024-05-01.json"_s);
        QCOMPARE(strategyListExportFileName(d), u"전략목록_2024-05-01.json"_s);
        QCOMPARE(ensureJsonExtension(u"a.JSON"_s), u"a.JSON"_s);
    }

    void hydrateRebuildsTreesFromTheLayoutOnly() {
        // A record whose stored trees list no condition, but whose layout holds a section.
        LogicNode cond = LogicNode::makeCondition(
            u"c1"_s, ConditionDSL::fromJson(QJsonObject{{u"indicatorType"_s, u"RSI"_s},
                                                        {u"conditionType"_s, u"GT"_s},
                                                        {u"leftField"_s, u"RSI_VALUE"_s},
                                                        {u"rightField"_s, u"K_70"_s}}));
        SignalFlowLayoutSnapshot buy;
        const QString extra = u"__strategy_start_x__"_s;
        buy.extraStartIds = {extra};
        buy.extraRoots.insert(extra, cond);
        buy.startMeta = StartMetaMap{
            {extra, StartNodeMeta::fromJson(QJsonObject{{u"candleTypes"_s, QJsonArray{u"5m"_s}}})}};
        StrategyDto rec;
        rec.name = u"s"_s;
        rec.flowLayout = StrategyFlowLayoutStore{buy, std::nullopt, {}};
        const StrategyDto h = hydrateStrategyDto(rec);
        QVERIFY(h.buyCondition);
        QCOMPARE(h.buyCondition->kind(), LogicNodeType::Timeframe);
        QCOMPARE(h.buyCondition->candleTypes, QStringList{u"5m"_s});
        const ConditionDSL& stored = *h.buyCondition->children.at(0).condition;
        QCOMPARE(stored.rightField, u"HL_OVER"_s); // normalised for storage
        QCOMPARE(stored.leftCandleType, u"5m"_s);
        QVERIFY(!h.sellCondition);

        // A record with a condition is returned as it is.
        StrategyDto withTree = rec;
        withTree.sellCondition = cond;
        QCOMPARE(hydrateStrategyDto(withTree), withTree);
    }
};

QTEST_GUILESS_MAIN(StrategySerdeTest)
#include "StrategySerdeTest.moc"
