// Writes tests/core/indicators/ta/fixtures/standard.json: reference series of the standard
// indicator kernels, computed by public TA packages on a seeded bar series. See README.md.
'use strict';

const fs = require('fs');
const path = require('path');
const talib = require('talib-web');
const ti = require('technicalindicators');

const OUT = path.join(__dirname, '..', '..', 'tests', 'core', 'indicators', 'ta', 'fixtures', 'standard.json');
const N = 600;

// ---- bars: a seeded random walk with realistic candles --------------------------------

function mulberry32(seed) {
  return function () {
    seed |= 0;
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function makeBars() {
  const rnd = mulberry32(20240611);
  const gauss = () => Math.sqrt(-2 * Math.log(1 - rnd())) * Math.cos(2 * Math.PI * rnd());
  const bars = [];
  let close = 52000;
  for (let i = 0; i < N; ++i) {
    // slow drift regimes so that trends and reversals both occur
    const drift = Math.sin(i / 45) * 0.0015;
    const open = close * (1 + gauss() * 0.0015);
    const c = open * (1 + drift + gauss() * 0.006);
    const high = Math.max(open, c) * (1 + rnd() * 0.004);
    const low = Math.min(open, c) * (1 - rnd() * 0.004);
    const r = (x) => Math.round(x * 100) / 100;
    bars.push({ time: 1700000000 + 60 * i, open: r(open), high: r(high), low: r(low), close: r(c),
                volume: Math.round((5 + rnd() * 200) * 1000) / 1000 });
    close = r(c);
  }
  return bars;
}

// ---- TA-Lib through its WebAssembly module --------------------------------------------

let M;
// Calls TA_<name>(0, n − 1, inputs…, options…, &begIdx, &nbElement, outputs…) and returns
// the outputs aligned to the input bars (null where the function gives no value).
function ta(name, inputs, options, nOut = 1) {
  const n = inputs[0].length;
  const ptrs = [];
  const alloc = (len) => { const p = M._malloc(len * 8); ptrs.push(p); return p; };
  const args = [0, n - 1];
  for (const arr of inputs) {
    const p = alloc(n);
    M.HEAPF64.set(Float64Array.from(arr), p / 8);
    args.push(p);
  }
  args.push(...options);
  const beg = alloc(1), nb = alloc(1);
  args.push(beg, nb);
  const outs = [];
  for (let k = 0; k < nOut; ++k) { const p = alloc(n); outs.push(p); args.push(p); }
  const rc = M.ccall('TA_' + name, 'number', args.map(() => 'number'), args);
  if (rc !== 0) throw new Error(`TA_${name} failed: ${rc}`);
  const b = M.HEAP32[beg / 4], c = M.HEAP32[nb / 4];
  const res = outs.map((p) => {
    const a = new Array(n).fill(null);
    for (let i = 0; i < c; ++i) a[b + i] = M.HEAPF64[p / 8 + i];
    return a;
  });
  ptrs.forEach((p) => M._free(p));
  return nOut === 1 ? res[0] : res;
}

// Runs a one-input TA-Lib function on the defined tail of a series (leading nulls dropped).
function taTail(name, series, options) {
  const first = series.findIndex((v) => v !== null);
  const out = ta(name, [series.slice(first)], options);
  return new Array(first).fill(null).concat(out);
}

// technicalindicators returns only the defined values, ending at the last bar.
function alignEnd(values, n = N) {
  return new Array(n - values.length).fill(null).concat(values);
}

// ---- small series helpers (arithmetic only; every definition comes from the libraries) ---

const zip = (f, ...xs) => xs[0].map((_, i) => (xs.some((x) => x[i] === null || !isFinite(x[i])) ? null : f(...xs.map((x) => x[i]))));
const shift = (xs, k) => xs.map((_, i) => (i - k >= 0 && i - k < xs.length ? xs[i - k] : null));

async function main() {
  delete globalThis.fetch; // the module must read its .wasm from disk, not fetch it
  M = await talib.init(require.resolve('talib-web/lib/talib.wasm'));

  const bars = makeBars();
  const open = bars.map((b) => b.open), high = bars.map((b) => b.high), low = bars.map((b) => b.low);
  const close = bars.map((b) => b.close), volume = bars.map((b) => b.volume);
  const hl2 = zip((h, l) => (h + l) / 2, high, low);
  const cases = [];
  const add = (type, params, plot, values, source, from = 0, note = '') =>
    cases.push({ type, params, plot, source, from, note, values });

  // moving averages
  add('EMA', { length: 21 }, 'plot0', ta('EMA', [close], [21]), 'TA-Lib EMA');
  add('WMA', { length: 20 }, 'plot0', ta('WMA', [close], [20]), 'TA-Lib WMA');
  add('DEMA', { length: 21 }, 'plot0', ta('DEMA', [close], [21]), 'TA-Lib DEMA');
  add('TEMA', { length: 21 }, 'plot0', ta('TEMA', [close], [21]), 'TA-Lib TEMA');
  add('LSMA', { length: 25, offset: 0 }, 'plot0', ta('LINEARREG', [close], [25]), 'TA-Lib LINEARREG');
  add('RMA', { length: 14 }, 'plot0', alignEnd(ti.WEMA.calculate({ period: 14, values: close })), 'technicalindicators WEMA');
  add('SMMA', { length: 14 }, 'plot0', alignEnd(ti.WEMA.calculate({ period: 14, values: close })), 'technicalindicators WEMA');
  add('MACross', { fastLength: 9, slowLength: 21 }, 'plot0', ta('SMA', [close], [9]), 'TA-Lib SMA');
  add('MACross', { fastLength: 9, slowLength: 21 }, 'plot1', ta('SMA', [close], [21]), 'TA-Lib SMA');
  {
    const w8 = ta('WMA', [close], [8]), w16 = ta('WMA', [close], [16]);
    add('HMA', { length: 16 }, 'plot0', taTail('WMA', zip((a, b) => 2 * a - b, w8, w16), [4]), 'TA-Lib WMA, composed');
  }
  {
    const pv = ta('SUM', [zip((c, v) => c * v, close, volume)], [20]), v = ta('SUM', [volume], [20]);
    add('VWMA', { length: 20 }, 'plot0', zip((a, b) => a / b, pv, v), 'TA-Lib SUM, composed');
  }

  // channels and bands
  const [bbU, bbM, bbL] = ta('BBANDS', [close], [20, 2, 2, 0], 3);
  add('BollingerBands', { length: 20, mult: 2 }, 'plot0', bbM, 'TA-Lib BBANDS');
  add('BollingerBands', { length: 20, mult: 2 }, 'plot1', bbU, 'TA-Lib BBANDS');
  add('BollingerBands', { length: 20, mult: 2 }, 'plot2', bbL, 'TA-Lib BBANDS');
  add('BBPercentB', { length: 20, mult: 2 }, 'plot0', zip((c, u, l) => (c - l) / (u - l), close, bbU, bbL), 'TA-Lib BBANDS, composed');
  add('BBBandWidth', { length: 20, mult: 2 }, 'plot0', zip((u, m, l) => ((u - l) / m) * 100, bbU, bbM, bbL), 'TA-Lib BBANDS, composed');
  {
    const hh = ta('MAX', [high], [20]), ll = ta('MIN', [low], [20]);
    add('DonchianChannels', { length: 20 }, 'plot0', hh, 'TA-Lib MAX');
    add('DonchianChannels', { length: 20 }, 'plot1', zip((a, b) => (a + b) / 2, hh, ll), 'TA-Lib MAX/MIN');
    add('DonchianChannels', { length: 20 }, 'plot2', ll, 'TA-Lib MIN');
  }
  {
    const sma = ta('SMA', [close], [20]);
    add('Envelope', { length: 20, percent: 0.1 }, 'plot0', sma.map((x) => (x === null ? null : x * 1.001)), 'TA-Lib SMA');
    add('Envelope', { length: 20, percent: 0.1 }, 'plot2', sma.map((x) => (x === null ? null : x * 0.999)), 'TA-Lib SMA');
  }
  {
    const mid = ta('EMA', [close], [20]), atr = ta('ATR', [high, low, close], [10]);
    const note = 'TA-Lib starts the true range at the second bar; we count high − low on the first, so only the settled tail is compared';
    add('KeltnerChannels', { length: 20, multiplier: 2 }, 'plot0', zip((m, a) => m + 2 * a, mid, atr), 'TA-Lib EMA + ATR', 300, note);
    add('KeltnerChannels', { length: 20, multiplier: 2 }, 'plot1', mid, 'TA-Lib EMA');
  }

  // oscillators
  add('RSI', { length: 14 }, 'plot0', ta('RSI', [close], [14]), 'TA-Lib RSI');
  {
    const [k, d] = ta('STOCH', [high, low, close], [14, 3, 0, 3, 0], 2);
    add('Stochastic', { kLength: 14, smooth: 3, dSmoothing: 3 }, 'plot0', k, 'TA-Lib STOCH', 17,
        'TA-Lib starts %K together with %D; ours has %K dSmoothing − 1 bars earlier');
    add('Stochastic', { kLength: 14, smooth: 3, dSmoothing: 3 }, 'plot1', d, 'TA-Lib STOCH');
  }
  {
    const [k, d] = ta('STOCHRSI', [close], [14, 14, 3, 0], 2);
    const p = { lengthRSI: 14, lengthStoch: 14, smoothK: 1, smoothD: 3 };
    add('StochRSI', p, 'plot0', k, 'TA-Lib STOCHRSI (fast %K = our %K with smoothK 1)', 29,
        'TA-Lib starts %K together with %D; ours has %K smoothD − 1 bars earlier');
    add('StochRSI', p, 'plot1', d, 'TA-Lib STOCHRSI');
  }
  add('CCI', { length: 13 }, 'plot0', ta('CCI', [high, low, close], [13]), 'TA-Lib CCI');
  add('WoodiesCCI', { turbolen: 6, ccilength: 14 }, 'plot0', ta('CCI', [high, low, close], [6]), 'TA-Lib CCI');
  add('WoodiesCCI', { turbolen: 6, ccilength: 14 }, 'plot1', ta('CCI', [high, low, close], [14]), 'TA-Lib CCI');
  add('WilliamsPercentRange', { length: 14 }, 'plot0', ta('WILLR', [high, low, close], [14]), 'TA-Lib WILLR');
  add('UltimateOscillator', { length1: 7, length2: 14, length3: 28 }, 'plot0', ta('ULTOSC', [high, low, close], [7, 14, 28]), 'TA-Lib ULTOSC');
  add('AwesomeOscillator', {}, 'plot0', alignEnd(ti.AwesomeOscillator.calculate({ high, low, fastPeriod: 5, slowPeriod: 34 })), 'technicalindicators AwesomeOscillator');
  {
    const sma = ta('SMA', [close], [21]);
    add('DPO', { length: 21 }, 'plot0', zip((c, m) => c - m, close, shift(sma, 11)), 'TA-Lib SMA, composed');
  }

  // momentum
  {
    const m = alignEnd(ti.MACD.calculate({ values: close, fastPeriod: 12, slowPeriod: 26, signalPeriod: 9, SimpleMAOscillator: false, SimpleMASignal: false }));
    const pick = (k) => m.map((x) => (x && x[k] !== undefined ? x[k] : null));
    add('MACD', {}, 'plot0', pick('histogram'), 'technicalindicators MACD');
    add('MACD', {}, 'plot1', pick('MACD'), 'technicalindicators MACD');
    add('MACD', {}, 'plot2', pick('signal'), 'technicalindicators MACD');
  }
  add('Momentum', { length: 10 }, 'plot0', ta('MOM', [close], [10]), 'TA-Lib MOM');
  add('ROC', { length: 9 }, 'plot0', ta('ROC', [close], [9]), 'TA-Lib ROC');
  add('TRIX', { length: 12 }, 'plot0', ta('TRIX', [close], [12]), 'TA-Lib TRIX');
  add('PriceOscillator', { fastLength: 12, slowLength: 26 }, 'plot0', ta('PPO', [close], [12, 26, 1]), 'TA-Lib PPO (EMA)');
  {
    const k = alignEnd(ti.KST.calculate({ values: close, ROCPer1: 10, ROCPer2: 15, ROCPer3: 20, ROCPer4: 30, SMAROCPer1: 10, SMAROCPer2: 10, SMAROCPer3: 10, SMAROCPer4: 15, signalPeriod: 9 }));
    add('KnowSureThing', {}, 'plot0', k.map((x) => (x ? x.kst : null)), 'technicalindicators KST');
    add('KnowSureThing', {}, 'plot1', k.map((x) => (x && x.signal !== undefined ? x.signal : null)), 'technicalindicators KST');
  }
  {
    const r = zip((a, b) => a + b, ta('ROC', [close], [14]), ta('ROC', [close], [11]));
    add('CoppockCurve', {}, 'plot0', taTail('WMA', r, [10]), 'TA-Lib ROC + WMA, composed');
  }
  add('BullBearPower', { length: 13 }, 'plot0', zip((h, l, e) => h + l - 2 * e, high, low, ta('EMA', [close], [13])), 'TA-Lib EMA, composed');
  add('ElderForceIndex', { length: 13 }, 'plot0', alignEnd(ti.ForceIndex.calculate({ close, volume, period: 13 })), 'technicalindicators ForceIndex');
  {
    const e = zip((m, pm, h, l, v) => ((m - pm) * (h - l) * 10000) / v, hl2, shift(hl2, 1), high, low, volume);
    add('EaseOfMovement', { length: 14 }, 'plot0', taTail('SMA', e, [14]), 'TA-Lib SMA, composed');
  }

  // trend
  {
    const a = alignEnd(ti.ADX.calculate({ high, low, close, period: 14 }));
    const note = 'technicalindicators starts ADX one bar later than our Wilder seed; the settled tail is compared';
    add('ADX', { diLength: 14, adxSmoothing: 14 }, 'plot0', a.map((x) => (x ? x.adx : null)), 'technicalindicators ADX', 200, note);
    add('ADX', { diLength: 14, adxSmoothing: 14 }, 'plot1', ta('PLUS_DI', [high, low, close], [14]), 'TA-Lib PLUS_DI', 400,
        'TA-Lib seeds its smoothing with n − 1 bars; the settled tail is compared');
    add('ADX', { diLength: 14, adxSmoothing: 14 }, 'plot2', ta('MINUS_DI', [high, low, close], [14]), 'TA-Lib MINUS_DI', 400,
        'TA-Lib seeds its smoothing with n − 1 bars; the settled tail is compared');
  }
  {
    const [down, up] = ta('AROON', [high, low], [14], 2);
    add('Aroon', { length: 14 }, 'plot0', up, 'TA-Lib AROON');
    add('Aroon', { length: 14 }, 'plot1', down, 'TA-Lib AROON');
  }
  add('ParabolicSAR', { start: 0.02, increment: 0.02, maximum: 0.2 }, 'plot0', ta('SAR', [high, low], [0.02, 0.2]), 'TA-Lib SAR', 100,
      'TA-Lib opens the first position from its own first-bar rule; after the first common reversal the stops coincide');
  {
    const tr = ta('TRANGE', [high, low, close], []);
    const sum = taTail('SUM', tr, [14]), hh = ta('MAX', [high], [14]), ll = ta('MIN', [low], [14]);
    add('Choppiness', { length: 14 }, 'plot0', zip((s, h, l) => (100 * Math.log10(s / (h - l))) / Math.log10(14), sum, hh, ll),
        'TA-Lib TRANGE/SUM/MAX/MIN, composed', 15, 'TA-Lib has no true range on the first bar; windows that include it are skipped');
  }
  {
    const r = zip((h, l) => h - l, high, low);
    const e1 = ta('EMA', [r], [9]);
    const e2 = taTail('EMA', e1, [9]);
    add('MassIndex', { length: 25, length2: 9 }, 'plot0', taTail('SUM', zip((a, b) => a / b, e1, e2), [25]), 'TA-Lib EMA/SUM, composed');
  }
  add('IchimokuCloud', {}, 'plot0', ta('MIDPRICE', [high, low], [9]), 'TA-Lib MIDPRICE');
  add('IchimokuCloud', {}, 'plot1', ta('MIDPRICE', [high, low], [26]), 'TA-Lib MIDPRICE');
  add('WilliamsAlligator', {}, 'plot0', shift(alignEnd(ti.WEMA.calculate({ period: 13, values: hl2 })), 8), 'technicalindicators WEMA, shifted');

  // volatility
  add('ATR', { length: 14 }, 'plot0', ta('ATR', [high, low, close], [14]), 'TA-Lib ATR', 300,
      'TA-Lib starts the true range at the second bar; we count high − low on the first, so only the settled tail is compared');
  add('ADR', { length: 14 }, 'plot0', ta('SMA', [zip((h, l) => h - l, high, low)], [14]), 'TA-Lib SMA');
  add('StandardDeviation', { length: 20 }, 'plot0', ta('STDDEV', [close], [20, 1]), 'TA-Lib STDDEV');
  {
    const lr = zip((c, p) => Math.log(c / p), close, shift(close, 1));
    const sd = taTail('STDDEV', lr, [20, 1]);
    add('HistoricalVolatility', { length: 20, annualBars: 252 }, 'plot0', sd.map((x) => (x === null ? null : 100 * x * Math.sqrt(252))), 'TA-Lib STDDEV, composed');
  }

  // volume
  add('MFI', { length: 14 }, 'plot0', ta('MFI', [high, low, close, volume], [14]), 'TA-Lib MFI');
  add('ChaikinOscillator', { fastLength: 3, slowLength: 10 }, 'plot0', ta('ADOSC', [high, low, close, volume], [3, 10]), 'TA-Lib ADOSC', 300,
      'TA-Lib starts both EMAs from the first A/D value; ours are seeded by the mean of their first window, so only the settled tail is compared');
  {
    const f = ta('EMA', [volume], [5]), s = ta('EMA', [volume], [10]);
    add('VolumeOscillator', { shortLength: 5, longLength: 10 }, 'plot0', zip((a, b) => ((a - b) / b) * 100, f, s), 'TA-Lib EMA, composed');
  }

  const round = (v) => (v === null || !isFinite(v) ? null : Number(v.toPrecision(14)));
  for (const c of cases) c.values = c.values.map(round);
  const out = {
    generator: 'tools/ta-fixtures/generate.js',
    bars,
    cases,
  };
  fs.mkdirSync(path.dirname(OUT), { recursive: true });
  // one bar or case per line: small diffs when a case changes
  const lines = (xs) => xs.map((x) => JSON.stringify(x)).join(',\n');
  const text = `{"generator": ${JSON.stringify(out.generator)},\n"bars": [\n${lines(bars)}\n],\n"cases": [\n${lines(cases)}\n]}\n`;
  fs.writeFileSync(OUT, text);
  console.log(`wrote ${cases.length} cases over ${bars.length} bars to ${path.relative(process.cwd(), OUT)}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
