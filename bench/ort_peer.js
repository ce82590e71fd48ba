'use strict';
// The ONNX Runtime peer of zarn-dlinear for bench/compare: one DLinear ONNX
// model (bench/onnx_models.py) run by ONNX Runtime for Node on the CPU, with
// intraOpNumThreads = --threads, inter-op 1, sequential execution and every
// graph optimisation. Given several layouts of the same model (--model
// NAME=FILE, repeatable; input "windows", output "forecasts"), it times each
// on a new batch and keeps the fastest for that batch.
//
// Run as a worker: reads commands "N REPEATS WINDOWS_FILE [OUT_FILE]" on
// stdin, answers "SECONDS LAYOUT" on stdout: the time of the REPEATS run
// calls over the whole batch alone (after one untimed call), and the layout
// used. OUT_FILE receives the forecasts of the last call. --shape L,H,C
// gives the windows' and forecasts' shape of a model file's model (default
// the built-in models' 336,96,7).
//
// Or serves a share of an arrival schedule as one server of an open-loop
// run (bench/latency's curve): "SERVE T0_NS SCHEDULE_FILE WINDOWS_FILE N
// SHARE INDEX MAX_BATCH LOG_FILE" (the schedule: little-endian int64
// nanoseconds after T0 on the monotonic clock; this server takes queries i
// with i % SHARE == INDEX, window i % N), answered "DONE SERVED OVERLOADED"
// once LOG_FILE holds "QUERY SCHEDULED STARTED DONE" lines (ns after T0).
// The first layout given is the one served.

const fs = require('node:fs');
const readline = require('node:readline');
const ort = require('onnxruntime-node');

let SEQ_LEN = 336, PRED_LEN = 96, CHANNELS = 7;
let WINDOW_FLOATS = SEQ_LEN * CHANNELS;
// The layout is chosen on at most this many windows of the batch: the choice
// holds for larger batches, and timing each layout on all of a big one would
// take longer than the measured runs.
const CHOICE_WINDOWS = 4096;

function usage(message) {
  process.stderr.write(`ort_peer: ${message}\n` +
                       'usage: node ort_peer.js --threads T [--shape L,H,C] --model NAME=FILE [--model NAME=FILE ...]\n');
  process.exit(2);
}

function parseArgs(argv) {
  const models = [];
  let threads = 0;
  for (let i = 0; i < argv.length; i += 2) {
    const value = argv[i + 1];
    if (value === undefined) usage(`${argv[i]} needs a value`);
    if (argv[i] === '--threads' && /^[1-9][0-9]*$/.test(value)) threads = Number(value);
    else if (argv[i] === '--shape' && /^[1-9][0-9]*,[1-9][0-9]*,[1-9][0-9]*$/.test(value)) {
      [SEQ_LEN, PRED_LEN, CHANNELS] = value.split(',').map(Number);
      WINDOW_FLOATS = SEQ_LEN * CHANNELS;
    }
    else if (argv[i] === '--model' && value.includes('=')) {
      const at = value.indexOf('=');
      models.push({ name: value.slice(0, at), file: value.slice(at + 1) });
    } else usage(`bad argument ${argv[i]} ${value}`);
  }
  if (!threads || !models.length) usage('--threads and at least one --model are required');
  return { threads, models };
}

function readWindows(path, n) {
  const size = fs.statSync(path).size;
  if (size !== n * WINDOW_FLOATS * 4) throw new Error(`${path}: ${size} bytes, expected ${n} windows`);
  const data = new Float32Array(n * WINDOW_FLOATS);
  const bytes = Buffer.from(data.buffer);
  const fd = fs.openSync(path, 'r');
  try {
    for (let done = 0; done < size;) {
      const got = fs.readSync(fd, bytes, done, size - done, done);
      if (got === 0) throw new Error(`${path}: cut short`);
      done += got;
    }
  } finally {
    fs.closeSync(fd);
  }
  return new ort.Tensor('float32', data, [n, SEQ_LEN, CHANNELS]);
}

async function runTimes(session, feeds, repeats) {
  const start = process.hrtime.bigint();
  let result;
  for (let r = 0; r < repeats; r++) result = await session.run(feeds);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { seconds, forecasts: result.forecasts };
}

async function fastestModel(models, options, x) {
  const n = Math.min(x.dims[0], CHOICE_WINDOWS);
  const part = new ort.Tensor('float32', x.data.subarray(0, n * WINDOW_FLOATS), [n, SEQ_LEN, CHANNELS]);
  const feeds = { windows: part };
  let best = null;
  for (const model of models) {
    // One session at a time: each keeps its own memory arena, and for the
    // big batches that is gigabytes.
    const session = await ort.InferenceSession.create(model.file, options);
    const first = (await runTimes(session, feeds, 1)).seconds; // also the warm-up
    const calls = Math.max(1, Math.round(0.02 / first));
    let seconds = Infinity;
    for (let round = 0; round < 3; round++) {
      seconds = Math.min(seconds, (await runTimes(session, feeds, calls)).seconds / calls);
    }
    await session.release();
    if (!best || seconds < best.seconds) best = { seconds, model };
  }
  return best.model;
}

function spinUntil(ns) {
  while (process.hrtime.bigint() < ns) {
    // Spinning: a sleeping thread takes tens of microseconds or more to wake.
  }
}

// One server of an open-loop run: the queries i with i % share == index, in
// order; each due query (up to maxBatch at once) is run as soon as the
// server is free, and timed from its scheduled arrival.
async function serve(fields, models, options) {
  const [t0, scheduleFile, windowsFile, n, share, index, maxBatch, logFile] = fields;
  const origin = BigInt(t0);
  const raw = fs.readFileSync(scheduleFile);
  const schedule = new BigInt64Array(raw.buffer, raw.byteOffset, raw.byteLength / 8);
  const x = readWindows(windowsFile, Number(n));
  const session = await ort.InferenceSession.create(models[0].file, options);
  const one = new ort.Tensor('float32', x.data.subarray(0, WINDOW_FLOATS), [1, SEQ_LEN, CHANNELS]);
  await session.run({ windows: one }); // untimed: allocations
  const mine = [];
  for (let i = Number(index); i < schedule.length; i += Number(share)) mine.push(i);
  const lines = [];
  let overloaded = 0;
  for (let next = 0; next < mine.length;) {
    spinUntil(origin + schedule[mine[next]]);
    const now = process.hrtime.bigint() - origin;
    if (now - schedule[mine[next]] > GIVE_UP_NS) {
      overloaded = 1;
      break;
    }
    let count = 0;
    while (next + count < mine.length && count < Number(maxBatch) && schedule[mine[next + count]] <= now) count++;
    const batch = new Float32Array(count * WINDOW_FLOATS);
    for (let k = 0; k < count; k++) {
      const w = mine[next + k] % Number(n);
      batch.set(x.data.subarray(w * WINDOW_FLOATS, (w + 1) * WINDOW_FLOATS), k * WINDOW_FLOATS);
    }
    const started = process.hrtime.bigint() - origin;
    await session.run({ windows: new ort.Tensor('float32', batch, [count, SEQ_LEN, CHANNELS]) });
    const done = process.hrtime.bigint() - origin;
    for (let k = 0; k < count; k++) lines.push(`${mine[next + k]} ${schedule[mine[next + k]]} ${started} ${done}\n`);
    next += count;
  }
  fs.writeFileSync(logFile, lines.join(''));
  await session.release();
  process.stdout.write(`DONE ${lines.length} ${overloaded}\n`);
}

// A server this late gives up: the offered rate is beyond what it takes.
const GIVE_UP_NS = 1000000000n;

async function main() {
  const { threads, models } = parseArgs(process.argv.slice(2));
  const options = {
    executionProviders: ['cpu'],
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    executionMode: 'sequential',
    graphOptimizationLevel: 'all',
  };
  let batch = null; // { path, feeds, model, session }: one batch at a time, the big ones are large
  const lines = readline.createInterface({ input: process.stdin, terminal: false });
  for await (const line of lines) {
    const parts = line.trim().split(/\s+/);
    if (parts[0] === '') continue;
    if (parts[0] === 'SERVE') {
      await serve(parts.slice(1), models, options);
      continue;
    }
    const [n, repeats, path, out] = [Number(parts[0]), Number(parts[1]), parts[2], parts[3]];
    if (!batch || batch.path !== path) {
      if (batch) await batch.session.release();
      batch = null;
      const x = readWindows(path, n);
      const model = models.length > 1 ? await fastestModel(models, options, x) : models[0];
      const session = await ort.InferenceSession.create(model.file, options);
      batch = { path, feeds: { windows: x }, model, session };
    }
    await batch.session.run(batch.feeds); // untimed: allocations and thread pool warm-up
    const { seconds, forecasts } = await runTimes(batch.session, batch.feeds, repeats);
    if (forecasts.dims.join(',') !== [n, PRED_LEN, CHANNELS].join(',')) {
      throw new Error(`forecasts of shape ${forecasts.dims}, expected ${n},${PRED_LEN},${CHANNELS}`);
    }
    const { buffer, byteOffset, byteLength } = forecasts.data;
    if (out) fs.writeFileSync(out, Buffer.from(buffer, byteOffset, byteLength));
    process.stdout.write(`${seconds.toFixed(9)} ${batch.model.name}\n`);
  }
}

main().catch((error) => {
  process.stderr.write(`ort_peer: ${error.stack || error}\n`);
  process.exit(1);
});
