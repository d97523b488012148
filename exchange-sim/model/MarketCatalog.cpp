#include "exchange-sim/model/MarketCatalog.h"

#include "exchange-sim/model/Random.h"

#include <QDate>

namespace kx::sim {

std::int64_t epochDay(int year, int month, int day) {
    return QDate(year, month, day).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
}

namespace {

struct Row {
    const char* code;
    const char* ko;
    const char* en;
    double price;
    double vol;
    double beta;
    double notional;
    int listedYear; // <= 0: listed -listedYear days before the start day
    int listedMonth;
    int listedDayOfMonth;
    double halfSpread;
};

// KRW markets. The first fifteen are the client's built-in list, in its order.
constexpr Row kKrw[] = {
    {"KRW-BTC", "비트코인", "Bitcoin", 92'000'000, 0.025, 1.0, 1'200'000, 2017, 9, 25, 0.0001},
    {"KRW-ETH", "이더리움", "Ethereum", 4'600'000, 0.032, 1.15, 800'000, 2017, 9, 25, 0.0001},
    {"KRW-XRP", "엑스알피(리플)", "XRP", 800, 0.045, 1.2, 500'000, 2017, 9, 25, 0.0005},
    {"KRW-SOL", "솔라나", "Solana", 210'000, 0.05, 1.3, 500'000, 2021, 10, 14, 0.0003},
    {"KRW-DOGE", "도지코인", "Dogecoin", 200, 0.055, 1.3, 400'000, 2021, 2, 24, 0.0005},
    {"KRW-ADA", "에이다", "Cardano", 650, 0.045, 1.2, 300'000, 2017, 10, 1, 0.0005},
    {"KRW-DOT", "폴카닷", "Polkadot", 9'500, 0.048, 1.25, 250'000, 2020, 10, 15, 0.0005},
    {"KRW-AVAX", "아발란체", "Avalanche", 45'000, 0.052, 1.3, 250'000, 2021, 12, 1, 0.0005},
    {"KRW-LINK", "체인링크", "Chainlink", 20'000, 0.05, 1.25, 250'000, 2020, 8, 1, 0.0005},
    {"KRW-MATIC", "폴리곤", "Polygon", 800, 0.052, 1.3, 250'000, 2021, 5, 1, 0.0005},
    {"KRW-SHIB", "시바이누", "Shiba Inu", 0.025, 0.06, 1.35, 200'000, 2021, 11, 1, 0.001},
    {"KRW-UNI", "유니스왑", "Uniswap", 11'000, 0.05, 1.25, 200'000, 2021, 3, 1, 0.0005},
    {"KRW-ATOM", "코스모스", "Cosmos", 11'000, 0.048, 1.2, 200'000, 2020, 1, 10, 0.0005},
    {"KRW-LTC", "라이트코인", "Litecoin", 110'000, 0.04, 1.1, 250'000, 2017, 9, 25, 0.0005},
    {"KRW-ETC", "이더리움클래식", "Ethereum Classic", 35'000, 0.045, 1.15, 250'000, 2017, 9, 25, 0.0005},
    {"KRW-USDT", "테더", "Tether", 1'380, 0.002, 0.0, 600'000, 2022, 3, 1, 0.0002},
    {"KRW-TRX", "트론", "TRON", 200, 0.035, 1.0, 300'000, 2018, 1, 2, 0.0005},
    {"KRW-BCH", "비트코인캐시", "Bitcoin Cash", 550'000, 0.045, 1.15, 250'000, 2017, 11, 1, 0.0005},
    {"KRW-XLM", "스텔라루멘", "Stellar Lumens", 150, 0.045, 1.15, 200'000, 2017, 12, 1, 0.0005},
    {"KRW-NEAR", "니어프로토콜", "NEAR Protocol", 7'000, 0.055, 1.3, 200'000, 2022, 9, 1, 0.0005},
    {"KRW-APT", "앱토스", "Aptos", 12'000, 0.055, 1.3, 200'000, 2022, 10, 19, 0.0005},
    {"KRW-ARB", "아비트럼", "Arbitrum", 1'200, 0.055, 1.3, 200'000, 2022, 11, 20, 0.0005},
    {"KRW-OP", "옵티미즘", "Optimism", 2'800, 0.055, 1.3, 200'000, 2022, 11, 1, 0.0005},
    {"KRW-SUI", "수이", "Sui", 4'000, 0.06, 1.35, 250'000, 2022, 12, 5, 0.0005},
    {"KRW-SEI", "세이", "Sei", 600, 0.06, 1.35, 150'000, 2022, 12, 12, 0.001},
    {"KRW-SAND", "샌드박스", "The Sandbox", 600, 0.055, 1.3, 150'000, 2020, 8, 1, 0.001},
    {"KRW-MANA", "디센트럴랜드", "Decentraland", 600, 0.055, 1.3, 150'000, 2018, 1, 2, 0.001},
    {"KRW-AXS", "엑시인피니티", "Axie Infinity", 9'000, 0.06, 1.3, 150'000, 2021, 7, 1, 0.001},
    {"KRW-EOS", "이오스", "EOS", 1'000, 0.045, 1.15, 150'000, 2018, 1, 2, 0.001},
    {"KRW-HBAR", "헤데라", "Hedera", 250, 0.05, 1.2, 150'000, 2020, 1, 10, 0.001},
    {"KRW-ALGO", "알고랜드", "Algorand", 250, 0.05, 1.2, 120'000, 2020, 5, 1, 0.001},
    {"KRW-VET", "비체인", "VeChain", 45, 0.05, 1.2, 120'000, 2019, 3, 1, 0.001},
    {"KRW-THETA", "쎄타토큰", "Theta Token", 2'000, 0.055, 1.25, 120'000, 2019, 3, 1, 0.001},
    {"KRW-AAVE", "에이브", "Aave", 300'000, 0.05, 1.25, 150'000, 2020, 12, 1, 0.0005},
    {"KRW-STX", "스택스", "Stacks", 2'500, 0.06, 1.3, 120'000, 2021, 1, 4, 0.001},
    {"KRW-IMX", "이뮤터블엑스", "Immutable", 2'400, 0.06, 1.3, 120'000, 2022, 1, 3, 0.001},
    {"KRW-GRT", "더그래프", "The Graph", 250, 0.055, 1.3, 120'000, 2020, 12, 20, 0.001},
    {"KRW-CHZ", "칠리즈", "Chiliz", 110, 0.055, 1.3, 120'000, 2021, 1, 4, 0.001},
    {"KRW-ENS", "이더리움네임서비스", "Ethereum Name Service", 35'000, 0.06, 1.3, 100'000, 2022, 1, 3, 0.001},
    {"KRW-BAT", "베이직어텐션토큰", "Basic Attention Token", 300, 0.05, 1.2, 100'000, 2017, 12, 1, 0.001},
    {"KRW-ZIL", "질리카", "Zilliqa", 25, 0.055, 1.25, 100'000, 2018, 1, 2, 0.001},
    {"KRW-ICX", "아이콘", "ICON", 250, 0.05, 1.15, 100'000, 2017, 12, 1, 0.001},
    {"KRW-QTUM", "퀀텀", "Qtum", 4'000, 0.05, 1.15, 100'000, 2017, 9, 25, 0.001},
    {"KRW-NEO", "네오", "NEO", 17'000, 0.05, 1.15, 100'000, 2017, 9, 25, 0.001},
    {"KRW-IOTA", "아이오타", "IOTA", 300, 0.05, 1.2, 80'000, 2019, 1, 7, 0.001},
    {"KRW-XEC", "이캐시", "eCash", 0.05, 0.055, 1.2, 80'000, 2021, 7, 1, 0.001},
    {"KRW-FLOW", "플로우", "Flow", 1'000, 0.055, 1.25, 80'000, 2021, 8, 2, 0.001},
    {"KRW-KAVA", "카바", "Kava", 700, 0.055, 1.25, 80'000, 2020, 10, 1, 0.001},
    {"KRW-1INCH", "1인치네트워크", "1inch Network", 500, 0.055, 1.25, 80'000, 2021, 9, 1, 0.001},
    {"KRW-STORJ", "스토리지", "Storj", 700, 0.055, 1.2, 80'000, 2017, 12, 1, 0.001},
    {"KRW-SXP", "솔라", "Solar", 400, 0.055, 1.2, 80'000, 2020, 9, 1, 0.001},
    {"KRW-ONT", "온톨로지", "Ontology", 300, 0.05, 1.15, 80'000, 2018, 5, 1, 0.001},
    {"KRW-GAS", "가스", "Gas", 5'000, 0.055, 1.15, 80'000, 2019, 1, 7, 0.001},
    {"KRW-MED", "메디블록", "MediBloc", 12, 0.055, 1.15, 60'000, 2019, 2, 1, 0.001},
    {"KRW-BORA", "보라", "BORA", 200, 0.06, 1.2, 60'000, 2020, 7, 1, 0.001},
    {"KRW-SNT", "스테이터스네트워크토큰", "Status Network Token", 40, 0.055, 1.15, 60'000, 2017, 12, 1,
     0.001},
    {"KRW-STEEM", "스팀", "Steem", 350, 0.055, 1.1, 60'000, 2018, 1, 2, 0.001},
    {"KRW-HIVE", "하이브", "Hive", 400, 0.055, 1.1, 60'000, 2020, 5, 1, 0.001},
    {"KRW-CRO", "크로노스", "Cronos", 150, 0.05, 1.15, 80'000, 2021, 12, 1, 0.001},
    {"KRW-BLUR", "블러", "Blur", 500, 0.06, 1.3, 80'000, 2022, 12, 1, 0.001},
    {"KRW-ONDO", "온도파이낸스", "Ondo Finance", 1'800, 0.06, 1.3, 120'000, -250, 0, 0, 0.001},
    {"KRW-PEPE", "페페", "Pepe", 0.015, 0.07, 1.4, 150'000, -120, 0, 0, 0.001},
};

constexpr Row kBtc[] = {
    {"BTC-ETH", "이더리움", "Ethereum", 0.05, 0.025, 0.2, 0.02, 2017, 9, 25, 0.0002},
    {"BTC-XRP", "엑스알피(리플)", "XRP", 0.0000087, 0.04, 0.2, 0.01, 2017, 9, 25, 0.0005},
    {"BTC-SOL", "솔라나", "Solana", 0.0023, 0.045, 0.2, 0.01, 2021, 10, 14, 0.0005},
    {"BTC-DOGE", "도지코인", "Dogecoin", 0.0000022, 0.05, 0.2, 0.01, 2021, 2, 24, 0.0005},
    {"BTC-ADA", "에이다", "Cardano", 0.0000071, 0.04, 0.2, 0.01, 2017, 10, 1, 0.0005},
    {"BTC-LINK", "체인링크", "Chainlink", 0.00022, 0.045, 0.2, 0.01, 2020, 8, 1, 0.0005},
};

constexpr Row kUsdt[] = {
    {"USDT-BTC", "비트코인", "Bitcoin", 67'000, 0.025, 1.0, 400, 2020, 6, 1, 0.0001},
    {"USDT-ETH", "이더리움", "Ethereum", 3'300, 0.032, 1.15, 300, 2020, 6, 1, 0.0002},
    {"USDT-XRP", "엑스알피(리플)", "XRP", 0.58, 0.045, 1.2, 200, 2020, 6, 1, 0.0005},
    {"USDT-SOL", "솔라나", "Solana", 150, 0.05, 1.3, 200, 2021, 10, 14, 0.0005},
};

MarketSpec fromRow(const Row& r, Quote q, std::int64_t startDay) {
    MarketSpec m;
    m.code = QString::fromLatin1(r.code);
    m.koreanName = QString::fromUtf8(r.ko);
    m.englishName = QString::fromUtf8(r.en);
    m.quote = q;
    m.basePrice = r.price;
    m.dailyVol = r.vol;
    m.beta = r.beta;
    m.meanNotional = r.notional;
    m.halfSpread = r.halfSpread;
    m.listedDay = r.listedYear > 0 ? epochDay(r.listedYear, r.listedMonth, r.listedDayOfMonth)
                                   : startDay + r.listedYear;
    m.salt = stringSalt(r.code);
    return m;
}

} // namespace

std::vector<MarketSpec> buildCatalog(int synthetic, std::int64_t startDay) {
    std::vector<MarketSpec> out;
    for (const Row& r : kKrw)
        out.push_back(fromRow(r, Quote::KRW, startDay));
    for (const Row& r : kBtc)
        out.push_back(fromRow(r, Quote::BTC, startDay));
    for (const Row& r : kUsdt)
        out.push_back(fromRow(r, Quote::USDT, startDay));

    for (MarketSpec& m : out) {
        if (m.code == u"KRW-STEEM" || m.code == u"KRW-SXP") m.warning = true;
        if (m.code == u"KRW-BORA") m.cautionPriceFluctuations = true;
        if (m.code == u"KRW-MED") m.cautionVolumeSoaring = true;
    }

    for (int i = 1; i <= synthetic; ++i) {
        MarketSpec m;
        const QString num = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        m.code = QStringLiteral("KRW-SIM") + num;
        m.koreanName = QStringLiteral("시뮬레이션 ") + num;
        m.englishName = QStringLiteral("Simulated ") + num;
        double scale = 1;
        for (int k = 0; k < 1 + i % 6; ++k)
            scale *= 10;
        m.basePrice = scale * (1.0 + double(i % 7) / 7.0);
        m.dailyVol = 0.05;
        m.beta = 1.2;
        m.meanNotional = 100'000;
        m.halfSpread = 0.001;
        m.listedDay = epochDay(2020, 1, 6);
        m.salt = stringSalt(m.code.toLatin1().constData());
        out.push_back(m);
    }
    return out;
}

} // namespace kx::sim
